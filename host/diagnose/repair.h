// `wanmeter repair`: the days of the data files that the tray kept aside as
// damaged, merged back into the history file.
//
// The tray keeps a damaged data file aside beside it as
// "<file name>.damaged-YYYYMMDD-HHMMSS", with "-N" appended when that name is
// taken. Repair takes every plausible record from each such file of the
// history and of the today file, merges them into "netmonmballday.dat" and,
// once the history holds them, renames each file to
// "<file name>.recovered-..." so that the next repair leaves it alone. It
// never deletes a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/mobile_api.h"

namespace wanmeter::host {

// Records before this year are taken for noise, not for a day the meter
// counted.
inline constexpr std::uint16_t kFirstPlausibleYear = 2000;

// Whether `record` is one the meter could have written by `today`: size
// field 40, a real day of a year from kFirstPlausibleYear, not after today.
bool IsPlausibleRecord(const DayUsageRecord& record, const SYSTEMTIME& today);

// Every plausible record of the 40-byte slots from offset 60 of the file
// image `file`, whatever its header says: each slot is tried unscrambled
// with the header's key byte when the header's flag says it is scrambled,
// then with the key byte that the meter writes, then as it is stored. The
// first plausible reading of a slot is taken, in the order of the file.
std::vector<DayUsageRecord> FindPlausibleRecords(const std::vector<std::uint8_t>& file,
                                                 const SYSTEMTIME& today);

// Runs the repair in `data_directory`, reporting on stdout and stderr.
// Returns the program's exit status: 0 when it ran (also when there was
// nothing to recover), 1 when a file could not be read, kept aside, renamed,
// or the history could not be written.
int Repair(const std::string& data_directory);

}  // namespace wanmeter::host
