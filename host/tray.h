// `wanmeter tray`: the tray host. It holds the tray side's meter of the
// module, prints what the meter reports, watches that the figures reach the
// today file and says what it meters, until a stop signal (Ctrl-C on
// Windows) stops the meter, which saves, and the program ends.
//
// On Linux it is a program of its own, wanmeter-tray, which `wanmeter tray`
// becomes: a tray keeps its program mapped all day, and this one holds the
// tray alone rather than every view and its libraries.
#pragma once

#include <string>

#include "host/module_loader.h"

namespace wanmeter::host {

// Runs the tray over `module` with the data files in `data_directory`
// until a stop; the program's exit status.
int RunTray(Module& module, const std::string& data_directory);

}  // namespace wanmeter::host
