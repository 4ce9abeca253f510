// Notification of changes to the machine's addresses, and the sockets layer
// that the notification needs on some systems. What counts as a change is the
// system's: the IPv4 address table on Windows; IPv4 and IPv6 addresses and
// links that come, go, or go up or down on Linux (linux/address_change.h).
#pragma once

#include <memory>

#include "platform/errors.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace wanmeter::platform {

// One pending request; destroying it cancels the request.
class AddressChangeRequest {
 public:
  virtual ~AddressChangeRequest() = default;
};

class AddressChanges {
 public:
  virtual ~AddressChanges() = default;
  // Registers for the next change of the addresses: `event` (an
  // auto-reset event of the same backend) is set once when one happens.
  // Returns a Status of kErrorIoPending with the request in `*request`
  // (replacing, and so cancelling, the one it held) when the registration is
  // pending, or the failure with `*request` untouched. `event` must outlive the
  // request.
  virtual Status RequestNotification(
      Event& event, std::unique_ptr<AddressChangeRequest>* request) = 0;
  // The start and the end of one use of the sockets layer, in pairs.
  virtual void SocketsStartup() = 0;
  virtual void SocketsCleanup() = 0;
};

}  // namespace wanmeter::platform
