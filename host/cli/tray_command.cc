// `wanmeter tray`, which both programs' tables hold.
#include "host/cli/commands.h"
#include "host/tray/tray.h"

namespace wanmeter::host {

int RunTrayCommand(const Invocation& invocation) {
  TrayOptions options;
  options.quiet = invocation.request.quiet;
  return RunTray(*invocation.module, invocation.data_directory, options);
}

}  // namespace wanmeter::host
