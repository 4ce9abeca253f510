// What the tray says besides the meter's own events: which interfaces it
// meters (at the start and after each change of the connection that the
// meter reports), and today's totals as it stops.
#pragma once

#include <optional>
#include <string>

#include "module/mobile_api.h"

namespace wanmeter::host {

// "metering wwan0: ..." or "metering nothing: ..." for the module whose files
// lie in `module_directory`, on this machine as it is now (MeteringLine of
// the meter's own classification).
std::string DescribeMetering(const std::string& module_directory);

// "today at stop: received X, sent Y, total Z" from the today file in
// `data_directory`, which a stopped meter has saved; a day in the file other
// than `today` counts as nothing metered today. When the file cannot be read,
// the figures the meter last reported (`last_reported`), said to be those;
// without them, why none can be given.
std::string TodayAtStopLine(const std::string& data_directory, const SYSTEMTIME& today,
                            const std::optional<UsageTotals>& last_reported);

}  // namespace wanmeter::host
