/*
 * Points the Env's fields at services that are members of the same Win32Platform, so those
 * pointers are valid only while it lives.
 */
#include "platform/win32/platform.h"

namespace wanmeter::platform::win32_backend {

Win32Platform::Win32Platform() {
  env_.memory = &memory_;
  env_.files = &files_;
  env_.streams = &streams_;
  env_.clock = &clock_;
  env_.sync = &sync_;
  env_.threads = &threads_;
  env_.module = &module_;
  env_.adapters = &adapters_;
  env_.devices = &devices_;
  env_.dialup = &dialup_;
  env_.address_changes = &address_changes_;
}

}  // namespace wanmeter::platform::win32_backend
