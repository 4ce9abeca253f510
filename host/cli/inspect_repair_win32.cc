// `wanmeter inspect` and `wanmeter repair` on Windows, where they are not
// built: both read the files with POSIX calls of their own.
#include <cstdio>

#include "host/cli/commands.h"

namespace wanmeter::host {
namespace {

int NotAvailable(const Invocation& invocation) {
  std::fprintf(stderr, "wanmeter: %s is not available in the Windows build; run it on Linux\n",
               invocation.command.name);
  return 1;
}

}  // namespace

int RunInspectCommand(const Invocation& invocation) { return NotAvailable(invocation); }

int RunRepairCommand(const Invocation& invocation) { return NotAvailable(invocation); }

}  // namespace wanmeter::host
