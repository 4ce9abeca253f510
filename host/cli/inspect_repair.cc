// `wanmeter inspect` and `wanmeter repair`, which read the data files with
// POSIX calls of their own; on Windows inspect_repair_win32.cc says so.
#include "host/cli/commands.h"
#include "host/diagnose/inspect.h"
#include "host/diagnose/repair.h"

namespace wanmeter::host {

int RunInspectCommand(const Invocation& invocation) { return Inspect(invocation.request.inspect_file); }

int RunRepairCommand(const Invocation& invocation) { return Repair(invocation.data_directory); }

}  // namespace wanmeter::host
