// Dial-up connections and their statistics.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace wanmeter::platform {

struct DialUpConnection {
  std::uint64_t handle;     // names the connection for GetStatistics
  wchar_t device_type[17];  // "modem", "isdn", "vpn" …
};

// The counters of one connection since it was established. Windows keeps
// them in 32 bits and the backend widens them; Linux has 64.
struct DialUpStatistics {
  std::uint64_t bytes_received;
  std::uint64_t bytes_sent;
};

class DialUp {
 public:
  virtual ~DialUp() = default;
  // Fills `entries` with the active connections. `*count` holds the room in
  // entries on the way in and the number of connections on the way out.
  // Returns kErrorBufferTooSmall (603) and the count when the room is too
  // small, kErrorNotEnoughMemory when memory runs out, or the system's
  // reason.
  virtual Status EnumConnections(DialUpConnection* entries,
                                 std::uint32_t* count) = 0;
  // Reads the byte counters of one connection. Returns kErrorInvalidHandle
  // for a connection that has ended (on Windows the system's own code), or
  // the system's reason when they cannot be read.
  virtual Status GetStatistics(std::uint64_t handle,
                               DialUpStatistics* statistics) = 0;
};

}  // namespace wanmeter::platform
