// The traffic figures that pass between counter sampling and today's record.
#pragma once

#include <cstdint>

namespace wanmeter {

// The traffic of one metering cycle.
struct TrafficDelta {
  std::uint64_t bytes_received;
  std::uint64_t bytes_sent;
};

// The cumulative counters of one monitored interface at one moment; index 0
// stands for the sum of all dial-up connections over a modem.
struct IfCounterSample {
  std::uint32_t interface_index;
  std::uint64_t bytes_received;
  std::uint64_t bytes_sent;
};

}  // namespace wanmeter
