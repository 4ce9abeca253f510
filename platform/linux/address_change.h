// Address-change notification on Linux.
//
// Each request is one rtnetlink socket that joins the kernel's groups of
// IPv4 and IPv6 addresses and of links when it is made, so it hears of
// every address added or removed and every link that comes, goes, or goes
// up or down after that moment, and of nothing before; and one small thread
// that sleeps in poll(2) on the socket and on a cancel eventfd. The first
// such message (or a lost one: a socket overrun counts as a change) sets the
// request's event once and ends the thread, as a completed registration
// does on Windows, so a burst of messages makes one wake-up; destroying the
// request cancels it and joins the thread, so the event is never set after
// that. Link messages that tell of no change of the link (wireless events,
// the kernel's notes of bonding or feature events) are passed over.
//
// SocketsStartup and SocketsCleanup do nothing: Linux sockets are plain
// system calls with no library to start, and the pair exists for Windows
// Sockets.
#pragma once

#include "platform/address_change.h"

namespace wanmeter::platform::linux_backend {

class LinuxAddressChanges : public AddressChanges {
 public:
  Status RequestNotification(
      Event& event, std::unique_ptr<AddressChangeRequest>* request) override;
  void SocketsStartup() override {}
  void SocketsCleanup() override {}
};

}  // namespace wanmeter::platform::linux_backend
