// The traffic figures that pass between counter sampling and today's record.
#pragma once

#include <cstddef>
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

// The most interfaces whose last counters the meter keeps while they are not
// in the snapshot: those that left it, and the candidates that were present
// but not up when the meter looked. Modems and their dial-up links come and
// go a few at a time; a machine that makes and drops virtual interfaces all
// day must not make the meter's memory grow, so past this the oldest ones
// are forgotten.
inline constexpr std::size_t kMaxDepartedInterfaces = 64;

// The last counters of interfaces that left the snapshot while others were
// read, oldest first. A fixed array, so that keeping them never allocates.
struct DepartedCounters {
  IfCounterSample samples[kMaxDepartedInterfaces];
  std::size_t count;
};

// `a` + `b`, or the largest figure when the sum would pass it: a total that
// wrapped past 2^64 would show a day of enormous traffic as almost none.
inline std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace wanmeter
