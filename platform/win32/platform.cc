#include "platform/win32/platform.h"

namespace wanmeter::platform::win32_backend {

Win32Platform::Win32Platform() {
  env_.memory = &memory_;
  env_.files = &files_;
  env_.streams = &streams_;
  env_.clock = &clock_;
}

}  // namespace wanmeter::platform::win32_backend
