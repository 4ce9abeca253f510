// The module's four exports.
#include <new>

#include "module/mobile_api.h"
#include "module/module.h"

namespace wanmeter {

// Each factory call makes a separate meter and hands it out through one host interface; the
// constructor copies both directories, so they must be filled before the call.
wchar_t ModuleDirectory[platform::kMaxPath] = {};
wchar_t SettingsDirectory[platform::kMaxPath] = {};

namespace {

CWanmeter* NewMeter() {
  // An empty settings directory goes in as null, since only null makes the constructor fall back
  // to the module directory.
  return new (std::nothrow) CWanmeter(ModuleEnv(), ModuleDirectory,
                                    SettingsDirectory[0] != 0 ? SettingsDirectory : nullptr);
}

}  // namespace
}  // namespace wanmeter

WANMETER_EXPORT CQorMobileTrayInt* CreateQorMobileTrayInt(std::uint32_t,
                                                          std::uint32_t) {
  wanmeter::CWanmeter* meter = wanmeter::NewMeter();
  return meter == nullptr ? nullptr : static_cast<CQorMobileTrayInt*>(meter);
}

WANMETER_EXPORT CQorMobileUiInt* CreateQorMobileUiInt(std::uint32_t,
                                                      std::uint32_t) {
  wanmeter::CWanmeter* meter = wanmeter::NewMeter();
  // The UI interface is the meter's second base, so this cast may shift the address.
  return meter == nullptr ? nullptr : static_cast<CQorMobileUiInt*>(meter);
}

// Registering or unregistering the module leaves the system unchanged.
WANMETER_EXPORT WanmeterResult DllRegisterServer() { return 0; }
// The alias needs its target defined in this same source file.
WANMETER_EXPORT WanmeterResult DllUnregisterServer()
    WANMETER_SAME_FUNCTION_AS(DllRegisterServer);
