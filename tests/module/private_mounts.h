// Processes of a test that see named objects and machine trees of their own
// on Linux: a mount namespace for one test.
#pragma once

#include <functional>
#include <string>

namespace wanmeter::testing {

// What the processes of a test see in their namespace: /dev/shm empty, /run
// the tree `run` (an empty one when not given), /sys the tree `sys` (the
// machine's own when not given).
struct PrivateMounts {
  std::string run;
  std::string sys;
};

// Runs `body` on a thread of its own in a mount namespace of its own, laid
// out as `mounts` says. Every process the body starts shares the namespace,
// so no other meter of this user answers or takes the units of its
// handshake, and the mounts end with the thread and those processes. Returns
// why not when the namespace cannot be made (it takes root); the body has
// not run then.
std::string InPrivateMounts(const PrivateMounts& mounts, const std::function<void()>& body);

}  // namespace wanmeter::testing
