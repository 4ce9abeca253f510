// wanmeter-tray: the tray host alone, which `wanmeter tray` becomes with its
// arguments once it has checked them. Of those it takes --module PATH (or
// --module=PATH); without it the module is found as wanmeter finds it.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/data_files.h"
#include "host/module_loader.h"
#include "host/tray.h"

int main(int argc, char** argv) {
  std::string module_path = wanmeter::host::DefaultModulePath();
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--module") == 0 && i + 1 < argc) {
      module_path = argv[++i];
    } else if (std::strncmp(argument, "--module=", 9) == 0) {
      module_path = argument + 9;
    }
  }
  wanmeter::host::Module module;
  if (!module.Load(module_path)) return 1;
  std::string data_directory, error;
  if (!wanmeter::host::DataDirectory(module_path, &data_directory, &error)) {
    std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
    return 1;
  }
  return wanmeter::host::RunTray(module, data_directory);
}
