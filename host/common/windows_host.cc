#include <windows.h>

#include <atomic>
#include <string>

#include "host/common/native.h"

namespace wanmeter::host {

std::string ToUtf8(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return "";
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return L"";
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(size > 0 ? size : 0, L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}

std::string SystemErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? ToUtf8(text) : "error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

std::string ProgramDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::wstring::size_type slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return "";
  path.resize(slash);
  return ToUtf8(path.c_str());
}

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

bool WaitForConsoleStop(int timeout_ms, const char** name) {
  if (stop_event == nullptr) {
    stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }
  const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  if (::WaitForSingleObject(stop_event, wait) != WAIT_OBJECT_0) return false;
  *name = stop_name.load();
  if (*name == nullptr) *name = "a stop";
  return true;
}

void EndConsoleWait() {
  if (stop_event != nullptr) ::SetEvent(stop_event);
}

}  // namespace wanmeter::host
