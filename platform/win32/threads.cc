#include "platform/win32/threads.h"

#include <windows.h>
#include <process.h>

#include <new>

#include "platform/win32/errors.h"

namespace wanmeter::platform::win32_backend {

namespace {

class Win32Thread : public Thread {
 public:
  ~Win32Thread() override {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }

  bool Join(std::uint32_t timeout_ms) override {
    return ::WaitForSingleObject(handle_, timeout_ms) == WAIT_OBJECT_0;
  }

  void set_handle(HANDLE handle) { handle_ = handle; }

 private:
  HANDLE handle_ = nullptr;
};

struct StartArguments {
  void (*body)(void*);
  void* argument;
};

unsigned __stdcall RunBody(void* raw) {
  StartArguments start = *static_cast<StartArguments*>(raw);
  delete static_cast<StartArguments*>(raw);
  start.body(start.argument);
  return 0;
}

}  // namespace

Status Win32Threads::Start(void (*body)(void*), void* argument,
                           std::unique_ptr<Thread>* started) {
  started->reset();
  // Everything that can fail is had before the thread runs, so a failure
  // never leaves a running body whose caller was told there is none.
  std::unique_ptr<Win32Thread> thread(new (std::nothrow) Win32Thread);
  auto* start = new (std::nothrow) StartArguments{body, argument};
  if (thread == nullptr || start == nullptr) {
    delete start;
    return Status(kErrorNotEnoughMemory);
  }
  std::uintptr_t handle =
      ::_beginthreadex(nullptr, 0, RunBody, start, 0, nullptr);
  if (handle == 0) {
    // _beginthreadex leaves the system's reason where GetLastError finds it.
    const DWORD error = ::GetLastError();
    delete start;
    return error == ERROR_NOT_ENOUGH_MEMORY || error == 0
               ? Status(kErrorNotEnoughMemory, static_cast<int>(error))
               : ErrorStatus(error);
  }
  thread->set_handle(reinterpret_cast<HANDLE>(handle));
  *started = std::move(thread);
  return Status::Ok();
}

}  // namespace wanmeter::platform::win32_backend
