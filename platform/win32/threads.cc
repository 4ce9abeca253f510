#include "platform/win32/threads.h"

#include <windows.h>
#include <process.h>

#include <new>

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

std::unique_ptr<Thread> Win32Threads::Start(void (*body)(void*),
                                            void* argument) {
  // Everything that can fail is had before the thread runs, so a failure
  // never leaves a running body whose caller was told there is none.
  std::unique_ptr<Win32Thread> thread(new (std::nothrow) Win32Thread);
  auto* start = new (std::nothrow) StartArguments{body, argument};
  if (thread == nullptr || start == nullptr) {
    delete start;
    return nullptr;
  }
  std::uintptr_t handle =
      ::_beginthreadex(nullptr, 0, RunBody, start, 0, nullptr);
  if (handle == 0) {
    delete start;
    return nullptr;
  }
  thread->set_handle(reinterpret_cast<HANDLE>(handle));
  return thread;
}

}  // namespace wanmeter::platform::win32_backend
