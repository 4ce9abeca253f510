#pragma once

#include <cstdint>

namespace wanmeter::host {

// `a` + `b`, or the largest figure when the sum would pass it, as the meter
// adds its own: a sum that wrapped past 2^64 would show enormous traffic as
// almost none. Every sum of byte counts in the host is taken with it.
inline std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace wanmeter::host
