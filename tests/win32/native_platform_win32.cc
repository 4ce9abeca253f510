// The native backend of the Windows build.
#include "platform/win32/platform.h"
#include "tests/helpers/native_platform.h"

namespace wanmeter::testing {

namespace {

class Win32Native : public NativePlatform {
 public:
  const platform::Env& env() const override { return platform_.env(); }

 private:
  platform::win32_backend::Win32Platform platform_;
};

}  // namespace

std::unique_ptr<NativePlatform> MakeNativePlatform() { return std::make_unique<Win32Native>(); }

}  // namespace wanmeter::testing
