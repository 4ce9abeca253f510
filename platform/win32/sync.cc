#include "platform/win32/sync.h"

#include <windows.h>

#include <new>

#include "platform/win32/errors.h"

namespace wanmeter::platform::win32_backend {

namespace {

// The system's reason for the call that just failed; a failure that left
// no reason (a wait that returned an abandoned or unknown result) is
// kErrorGenFailure, so that it never reads as a success.
Status SystemError() {
  const DWORD error = ::GetLastError();
  return ErrorStatus(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
}

// What every waitable object of this backend is besides its seam interface.
class Win32Object {
 public:
  explicit Win32Object(HANDLE handle) : handle_(handle) {}
  virtual ~Win32Object() { ::CloseHandle(handle_); }
  Win32Object(const Win32Object&) = delete;
  Win32Object& operator=(const Win32Object&) = delete;
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

class Win32Event : public Event, public Win32Object {
 public:
  using Win32Object::Win32Object;
  void Set() override { ::SetEvent(handle()); }
  void Reset() override { ::ResetEvent(handle()); }
};

class Win32Semaphore : public Semaphore, public Win32Object {
 public:
  using Win32Object::Win32Object;
  // The system refuses a release past the maximum with ERROR_TOO_MANY_POSTS
  // and leaves the count as it was. A count below 1 is refused here, as
  // Windows refuses it: Wine would take a count of 0 as a release of nothing.
  Status Release(std::int32_t count) override {
    if (count < 1) return Status(kErrorInvalidParameter);
    if (::ReleaseSemaphore(handle(), count, nullptr) != FALSE) return Status();
    return SystemError();
  }
};

Status WaitResult(DWORD result, DWORD count, std::uint32_t* signalled) {
  if (result < WAIT_OBJECT_0 + count) {
    *signalled = result - WAIT_OBJECT_0;
  } else if (result == WAIT_TIMEOUT) {
    *signalled = kWaitTimeout;
  } else {
    *signalled = kWaitFailed;
    return SystemError();
  }
  return Status::Ok();
}

// Takes `handle` into `*out`, which the caller has emptied before it made
// the handle, or closes it when no object can be had.
template <typename T, typename Interface>
Status Wrap(HANDLE handle, std::unique_ptr<Interface>* out) {
  if (handle == nullptr) return SystemError();
  T* object = new (std::nothrow) T(handle);
  if (object == nullptr) {
    ::CloseHandle(handle);
    return Status(kErrorNotEnoughMemory);
  }
  out->reset(object);
  return Status::Ok();
}

}  // namespace

void* HandleOf(Waitable& object) {
  auto* native = dynamic_cast<Win32Object*>(&object);
  return native == nullptr ? nullptr : native->handle();
}

Status Win32Sync::MakeEvent(bool manual_reset, bool initially_set,
                            std::unique_ptr<Event>* event) {
  event->reset();
  return Wrap<Win32Event>(
      ::CreateEventW(nullptr, manual_reset, initially_set, nullptr), event);
}

Status Win32Sync::CreateNamedSemaphore(const wchar_t* name,
                                       std::int32_t initial,
                                       std::int32_t maximum,
                                       std::unique_ptr<Semaphore>* semaphore) {
  // As on the other backends, the earlier handle closes before the name is
  // opened.
  semaphore->reset();
  // The system would make an unnamed semaphore of these, which no other
  // process could meet.
  if (name == nullptr || name[0] == 0) return Status(kErrorInvalidParameter);
  return Wrap<Win32Semaphore>(
      ::CreateSemaphoreW(nullptr, initial, maximum, name), semaphore);
}

Status Win32Sync::WaitForOne(Waitable& object, std::uint32_t timeout_ms,
                             std::uint32_t* signalled) {
  HANDLE handle = HandleOf(object);
  if (handle == nullptr) {
    *signalled = kWaitFailed;
    return Status(kErrorInvalidHandle);
  }
  return WaitResult(::WaitForSingleObject(handle, timeout_ms), 1, signalled);
}

Status Win32Sync::WaitForAny(Waitable* const* objects, std::uint32_t count,
                             std::uint32_t timeout_ms,
                             std::uint32_t* signalled) {
  *signalled = kWaitFailed;
  if (count == 0 || count > kMaxWaitObjects) {
    return Status(kErrorInvalidParameter);
  }
  HANDLE handles[kMaxWaitObjects] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    handles[i] = objects[i] == nullptr ? nullptr : HandleOf(*objects[i]);
    if (handles[i] == nullptr) return Status(kErrorInvalidHandle);
  }
  return WaitResult(::WaitForMultipleObjects(count, handles, FALSE, timeout_ms),
                    count, signalled);
}

}  // namespace wanmeter::platform::win32_backend
