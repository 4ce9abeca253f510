// The stop of a program that runs until it is told to stop (the tray, the
// page's server): one set-up for both, one file per system,
// stop_signals_posix.cc and stop_signals_win32.cc.
//
// On POSIX the stops are SIGINT (Ctrl-C), SIGTERM (kill, the service's
// stop), SIGHUP (the session's end), SIGQUIT (the quit key) and SIGUSR1 and
// SIGUSR2: each of them would otherwise end the process at once, with the
// meter running and the day's last figures unsaved, so each is a stop. They
// are blocked in every thread and taken by one thread with sigwaitinfo, so
// that no handler runs inside the meter's threads. On Windows the stops are
// the console's events: Ctrl-C, Ctrl-Break, the console's closing, the
// log-off and the shutdown.
#pragma once

namespace wanmeter::host {

// Takes the stops from here on, for the whole process. Called before the
// program starts any thread, so that every thread inherits the blocked
// signals; a write to an output that went away (a closed pipe, an ended
// session) then fails quietly instead of ending the process.
void TakeStopSignals();

// Waits until a stop comes, or EndStopWait is called, and gives the stop's
// name ("SIGTERM", "Ctrl-C"; "a stop" for EndStopWait's). Called from one
// thread at a time.
const char* WaitForStop();

// Makes the WaitForStop under way, or the next one, return as a stop would;
// from any thread.
void EndStopWait();

}  // namespace wanmeter::host
