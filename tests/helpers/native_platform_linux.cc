// The native backend of the Linux build.
#include "platform/linux/platform.h"
#include "tests/helpers/native_platform.h"

namespace wanmeter::testing {

namespace {

class LinuxNative : public NativePlatform {
 public:
  const platform::Env& env() const override { return platform_.env(); }

 private:
  platform::linux_backend::LinuxPlatform platform_;
};

}  // namespace

std::unique_ptr<NativePlatform> MakeNativePlatform() { return std::make_unique<LinuxNative>(); }

}  // namespace wanmeter::testing
