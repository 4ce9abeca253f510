// `wanmeter inspect` and `wanmeter repair`, over the programs' file layer on
// both systems.
#include "host/cli/commands.h"
#include "host/diagnose/inspect.h"
#include "host/diagnose/repair.h"

namespace wanmeter::host {

int RunInspectCommand(const Invocation& invocation) { return Inspect(invocation.request.inspect_file); }

int RunRepairCommand(const Invocation& invocation) { return Repair(invocation.data_directory); }

}  // namespace wanmeter::host
