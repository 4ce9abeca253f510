// Address-change notification on Windows: NotifyAddrChange with an
// OVERLAPPED whose event is the caller's, so the system sets that event when
// the IPv4 address table changes. The request owns its OVERLAPPED; ending it
// cancels a pending registration (CancelIPChangeNotify) and keeps the
// OVERLAPPED until the system has finished with it. A cancelled registration
// still completes, and so may leave the event set once, as a change that
// did not happen: the notifier then classifies once more than needed.
//
// SocketsStartup and SocketsCleanup are WSAStartup (version 1.1) and
// WSACleanup.
#pragma once

#include "platform/address_change.h"

namespace wanmeter::platform::win32_backend {

class Win32AddressChanges : public AddressChanges {
 public:
  Status RequestNotification(
      Event& event, std::unique_ptr<AddressChangeRequest>* request) override;
  void SocketsStartup() override;
  void SocketsCleanup() override;
};

}  // namespace wanmeter::platform::win32_backend
