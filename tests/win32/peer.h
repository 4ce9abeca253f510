// The other process of the Windows tests: the holder program beside the
// test program.
#pragma once

#include <string>

namespace wanmeter::testing {

// The holder's full path.
std::string HolderPath();

// Runs the holder with `mode` and `argument`, waits for it to end and
// returns its exit status (-1 when it could not be started).
int RunPeer(const std::string& mode, const std::string& argument);

}  // namespace wanmeter::testing
