#include "platform/linux/platform.h"

namespace wanmeter::platform::linux_backend {

LinuxPlatform::LinuxPlatform() {
  env_.memory = &ProcessHeap();
  env_.files = &files_;
  env_.streams = &streams_;
  env_.clock = &clock_;
}

}  // namespace wanmeter::platform::linux_backend
