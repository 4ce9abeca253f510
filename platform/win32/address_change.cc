#include "platform/win32/address_change.h"

#include <windows.h>
#include <iphlpapi.h>
#include <winsock2.h>

#include <new>

#include "platform/win32/errors.h"
#include "platform/win32/sync.h"

namespace wanmeter::platform::win32_backend {

namespace {

// How long the end of a request waits for the system to finish a cancelled
// registration before it gives the OVERLAPPED up for lost.
constexpr DWORD kCancelWaitMs = 5000;

class Win32AddressChangeRequest : public AddressChangeRequest {
 public:
  explicit Win32AddressChangeRequest(OVERLAPPED* overlapped)
      : overlapped_(overlapped) {}

  ~Win32AddressChangeRequest() override {
    if (!::CancelIPChangeNotify(overlapped_)) {
      // Nothing was pending: the registration had completed already.
      delete overlapped_;
      return;
    }
    // The system writes the cancelled registration's status into the
    // OVERLAPPED when it completes; it must not be freed before then. The
    // event is the caller's and may serve a newer request, so it is not
    // waited on here.
    for (DWORD waited = 0;
         !HasOverlappedIoCompleted(overlapped_) && waited < kCancelWaitMs;
         waited += 10) {
      ::Sleep(10);
    }
    // One that never completes is left to the system rather than freed
    // under it.
    if (HasOverlappedIoCompleted(overlapped_)) delete overlapped_;
  }

 private:
  OVERLAPPED* overlapped_;
};

}  // namespace

Status Win32AddressChanges::RequestNotification(
    Event& event, std::unique_ptr<AddressChangeRequest>* request) {
  HANDLE handle = HandleOf(event);
  if (handle == nullptr) return Status(kErrorInvalidHandle);
  auto* overlapped = new (std::nothrow) OVERLAPPED{};
  if (overlapped == nullptr) return Status(kErrorNotEnoughMemory);
  auto* pending = new (std::nothrow) Win32AddressChangeRequest(overlapped);
  if (pending == nullptr) {
    delete overlapped;
    return Status(kErrorNotEnoughMemory);
  }
  overlapped->hEvent = handle;
  HANDLE ignored = nullptr;
  DWORD result = ::NotifyAddrChange(&ignored, overlapped);
  if (result != ERROR_IO_PENDING) {
    delete pending;  // nothing is pending: the cancel finds nothing to do
    return result == NO_ERROR ? Status(kErrorGenFailure) : ErrorStatus(result);
  }
  request->reset(pending);
  return Status(kErrorIoPending);
}

void Win32AddressChanges::SocketsStartup() {
  WSADATA data;
  ::WSAStartup(MAKEWORD(1, 1), &data);
}

void Win32AddressChanges::SocketsCleanup() { ::WSACleanup(); }

}  // namespace wanmeter::platform::win32_backend
