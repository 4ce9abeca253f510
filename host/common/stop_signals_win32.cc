#include <windows.h>

#include <atomic>

#include "host/common/stop_signals.h"

namespace wanmeter::host {
namespace {

HANDLE stop_event = nullptr;
std::atomic<const char*> stop_name{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT: stop_name = "Ctrl-C"; break;
    case CTRL_BREAK_EVENT: stop_name = "Ctrl-Break"; break;
    case CTRL_CLOSE_EVENT: stop_name = "the console's closing"; break;
    case CTRL_LOGOFF_EVENT: stop_name = "the log-off"; break;
    case CTRL_SHUTDOWN_EVENT: stop_name = "the shutdown"; break;
    default: return FALSE;
  }
  ::SetEvent(stop_event);
  // The console's closing ends the process when the handler returns, so
  // the handler gives the meter's stop a moment to save first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) ::Sleep(4000);
  return TRUE;
}

}  // namespace

void TakeStopSignals() {
  if (stop_event != nullptr) return;
  stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

const char* WaitForStop() {
  TakeStopSignals();
  ::WaitForSingleObject(stop_event, INFINITE);
  const char* name = stop_name.load();
  return name != nullptr ? name : "a stop";
}

void EndStopWait() {
  if (stop_event != nullptr) ::SetEvent(stop_event);
}

}  // namespace wanmeter::host
