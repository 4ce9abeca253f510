// The outer face of a module without the meter behind it, for modules that
// the export check must refuse: each is linked with a module-definition
// file of its own that breaks one rule of the real module's.
#include <cstdint>

// 0 here; a module linked with the fake dependency takes it from that DLL.
extern "C" int FakeValue();

extern "C" void* CreateQorMobileTrayInt(std::uint32_t, std::uint32_t) { return nullptr; }
extern "C" void* CreateQorMobileUiInt(std::uint32_t, std::uint32_t) { return nullptr; }
extern "C" long DllRegisterServer() { return FakeValue(); }
// A function of its own, for the module that exports it apart.
extern "C" long DllUnregisterServer() { return FakeValue() + 1; }
extern "C" int GetMeterVersion() { return 1; }
