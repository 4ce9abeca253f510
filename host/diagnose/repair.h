// `wanmeter repair`: the days of the data files that the tray kept aside as
// damaged, merged back into the history file.
//
// The tray keeps a damaged data file aside beside it as
// "<file name>.damaged-YYYYMMDD-HHMMSS", with "-N" appended when that name is
// taken. Repair takes every plausible record from each such file of the
// history and of the today file, merges them into "netmonmballday.dat" and
// renames each file to "<file name>.recovered-..." so that the next repair
// leaves it alone. It never deletes a file. What it takes from a file and
// how it merges a day is host/repair_scan.h's.
//
// Each file is marked recovered before the history that holds its days is
// written, and named back when that write fails: a day merged is never
// merged again by a later repair, which would add a day counted apart twice.
#pragma once

#include <string>

namespace wanmeter::host {

// Runs the repair in `data_directory`, reporting on stdout and stderr.
// Returns the program's exit status: 0 when it ran (also when there was
// nothing to recover), 1 when a file could not be read, kept aside, renamed,
// or the history could not be written.
int Repair(const std::string& data_directory);

}  // namespace wanmeter::host
