// `wanmeter tray`, which both programs' tables hold.
#include "host/cli/commands.h"
#include "host/tray/tray.h"

namespace wanmeter::host {

int RunTrayCommand(const Invocation& invocation) {
  TrayOptions options;
  options.quiet = invocation.request.quiet;
  options.settings_directory = invocation.settings_directory;
  return RunTray(*invocation.module, invocation.data_directory, options);
}

}  // namespace wanmeter::host
