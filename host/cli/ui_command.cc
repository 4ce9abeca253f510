// `wanmeter ui`, in the program that links the page's server.
#include "host/cli/commands.h"
#include "host/ui/ui_server.h"

namespace wanmeter::host {

int RunUiCommand(const Invocation& invocation) {
  return RunUi(invocation.module->create_ui, invocation.data_directory, invocation.settings, invocation.source,
               invocation.request.ui);
}

}  // namespace wanmeter::host
