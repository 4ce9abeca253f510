// A loadable object that carries the module code, as the meter's module does.
#include "platform/linux/module_info.h"

extern "C" __attribute__((visibility("default"))) void wanmeter_probe_module_file_name(wchar_t* buffer,
                                                                                       unsigned capacity) {
  wanmeter::platform::linux_backend::LinuxModuleInfo info;
  info.ModuleFileName(buffer, capacity);
}
