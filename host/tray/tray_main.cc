// wanmeter-tray: the tray host alone, which `wanmeter tray` becomes with its
// arguments once it has checked them. Of those it takes --module PATH (or
// --module=PATH), without which the module is found as wanmeter finds it,
// and --quiet.
// Started by itself, without the command `tray` among its arguments, it
// only says how it is meant to be started.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/common/data_files.h"
#include "host/common/module_loader.h"
#include "host/tray/tray.h"

int main(int argc, char** argv) {
  std::string module_path = wanmeter::host::DefaultModulePath();
  bool tray = false;
  wanmeter::host::TrayOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--module") == 0 && i + 1 < argc) {
      module_path = argv[++i];
    } else if (std::strncmp(argument, "--module=", 9) == 0) {
      module_path = argument + 9;
    } else if (std::strcmp(argument, "tray") == 0) {
      tray = true;
    } else if (std::strcmp(argument, "--quiet") == 0) {
      options.quiet = true;
    }
  }
  if (!tray) {
    std::fputs(
        "wanmeter-tray is the program that `wanmeter tray` becomes; start the tray with "
        "`wanmeter tray` (wanmeter --help lists its options)\n",
        stderr);
    return 2;
  }
  wanmeter::host::Module module;
  if (!module.Load(module_path)) return 1;
  std::string data_directory, error;
  if (!wanmeter::host::DataDirectory(module_path, &data_directory, &error) ||
      !wanmeter::host::SettingsDirectory(module_path, &options.settings_directory, &error)) {
    std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
    return 1;
  }
  return wanmeter::host::RunTray(module, data_directory, options);
}
