// The backend of the system that the tests run on (Linux, or Windows), for
// tests that work on this machine's real files and processes. Each build
// links the one file that defines MakeNativePlatform for its system.
#pragma once

#include <memory>

#include "platform/env.h"

namespace wanmeter::testing {

class NativePlatform {
 public:
  virtual ~NativePlatform() = default;
  virtual const platform::Env& env() const = 0;
};

std::unique_ptr<NativePlatform> MakeNativePlatform();

}  // namespace wanmeter::testing
