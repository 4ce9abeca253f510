// Process-wide state of the loaded module.
#pragma once

#include "meter/wanmeter.h"
#include "platform/env.h"

namespace wanmeter {

// The directory of the module's own file, without the file name and
// without a trailing separator (but for a root). Filled once when the module
// is attached to the process, by the backend's entry point, and only read
// afterwards; the data files lie in it. On Linux the backend's entry puts
// the data's own folder there instead when the module's folder is no place
// for them (platform/linux/data_place.h), and fills SettingsDirectory.
extern wchar_t ModuleDirectory[platform::kMaxPath];
// The folder of the settings file; empty: ModuleDirectory.
extern wchar_t SettingsDirectory[platform::kMaxPath];

// The services of the backend that the module was built with; defined by
// that backend's entry point. Made on first use, by the first factory call,
// never under the system's loader lock.
const platform::Env& ModuleEnv();

}  // namespace wanmeter
