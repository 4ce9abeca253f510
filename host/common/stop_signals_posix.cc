#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "host/common/stop_signals.h"

namespace wanmeter::host {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
// The value of EndStopWait's signal.
constexpr int kEndWait = 0x57a11;

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kStopSignals) sigaddset(&set, signal_number);
  return set;
}

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    default: return "a stop";
  }
}

}  // namespace

void TakeStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

const char* WaitForStop() {
  const sigset_t set = StopSet();
  siginfo_t info;
  int taken;
  while ((taken = sigwaitinfo(&set, &info)) <= 0) {
  }
  if (info.si_code == SI_QUEUE && info.si_pid == ::getpid() && info.si_value.sival_int == kEndWait) {
    return "a stop";
  }
  return SignalName(taken);
}

void EndStopWait() {
  // Every thread blocks it, so it stays pending until the waiter takes it,
  // which knows it by the value that only sigqueue carries.
  sigval value;
  value.sival_int = kEndWait;
  ::sigqueue(::getpid(), SIGUSR2, value);
}

}  // namespace wanmeter::host
