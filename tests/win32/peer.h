// The other process of the Windows tests: the holder program beside the
// test program.
#pragma once

#include <string>
#include <vector>

namespace wanmeter::testing {

// The holder's full path.
std::string HolderPath();

// Runs the holder with `arguments` (its mode first), waits for it to end and
// returns its exit status (-1 when it could not be started).
int RunPeer(const std::vector<std::string>& arguments);

}  // namespace wanmeter::testing
