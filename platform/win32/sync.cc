#include "platform/win32/sync.h"

#include <windows.h>

#include <new>

namespace wanmeter::platform::win32_backend {

namespace {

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
  bool Release(std::int32_t count) override {
    if (count < 1) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    return ::ReleaseSemaphore(handle(), count, nullptr) != FALSE;
  }
};

std::uint32_t WaitResult(DWORD result, DWORD count) {
  if (result < WAIT_OBJECT_0 + count) return result - WAIT_OBJECT_0;
  if (result == WAIT_TIMEOUT) return kWaitTimeout;
  return kWaitFailed;
}

// Takes `handle` into a new object, or closes it when none can be had.
template <typename T, typename Interface>
std::unique_ptr<Interface> Wrap(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  T* object = new (std::nothrow) T(handle);
  if (object == nullptr) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return std::unique_ptr<Interface>(object);
}

}  // namespace

void* HandleOf(Waitable& object) {
  auto* native = dynamic_cast<Win32Object*>(&object);
  return native == nullptr ? nullptr : native->handle();
}

std::unique_ptr<Event> Win32Sync::MakeEvent(bool manual_reset,
                                            bool initially_set) {
  return Wrap<Win32Event, Event>(
      ::CreateEventW(nullptr, manual_reset, initially_set, nullptr));
}

std::unique_ptr<Semaphore> Win32Sync::CreateNamedSemaphore(
    const wchar_t* name, std::int32_t initial, std::int32_t maximum) {
  // The system would make an unnamed semaphore of these, which no other
  // process could meet.
  if (name == nullptr || name[0] == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Wrap<Win32Semaphore, Semaphore>(
      ::CreateSemaphoreW(nullptr, initial, maximum, name));
}

std::uint32_t Win32Sync::WaitForOne(Waitable& object,
                                    std::uint32_t timeout_ms) {
  HANDLE handle = HandleOf(object);
  if (handle == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return kWaitFailed;
  }
  return WaitResult(::WaitForSingleObject(handle, timeout_ms), 1);
}

std::uint32_t Win32Sync::WaitForAny(Waitable* const* objects,
                                    std::uint32_t count,
                                    std::uint32_t timeout_ms) {
  if (count == 0 || count > kMaxWaitObjects) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kWaitFailed;
  }
  HANDLE handles[kMaxWaitObjects];
  for (std::uint32_t i = 0; i < count; ++i) {
    handles[i] = objects[i] == nullptr ? nullptr : HandleOf(*objects[i]);
    if (handles[i] == nullptr) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return kWaitFailed;
    }
  }
  return WaitResult(
      ::WaitForMultipleObjects(count, handles, FALSE, timeout_ms), count);
}

}  // namespace wanmeter::platform::win32_backend
