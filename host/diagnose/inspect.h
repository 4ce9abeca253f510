// `wanmeter inspect FILE`: the header fields of a data file, whether its
// checksum holds, and its records.
#pragma once

#include <string>

namespace wanmeter::host {

// Prints what the file at `path` holds; returns the program's exit status:
// 0 for a sound file, 1 for one the meter would refuse or cannot read.
int Inspect(const std::string& path);

}  // namespace wanmeter::host
