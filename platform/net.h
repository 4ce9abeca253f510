// Network adapters, interface rows and the adapters' NDIS media.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/errors.h"
#include "platform/status.h"

namespace wanmeter::platform {

// One network adapter as the adapter list reports it.
struct AdapterEntry {
  char name[260];         // the adapter's device name
  char description[132];  // the driver's and device's own text
  std::uint32_t index;    // the interface index
  std::uint32_t type;     // interface type: 6 Ethernet, 23 PPP, 243 WWAN
};

// One interface row: type, speed, status and the cumulative byte counters.
struct InterfaceRow {
  std::uint32_t index;
  std::uint32_t type;
  std::uint32_t speed;       // bits per second; 0 when unknown
  std::int32_t oper_status;  // 4 connected, 5 operational; lower: not up
  std::uint64_t in_octets;
  std::uint64_t out_octets;
};

// An adapter's device, opened for driver queries.
class AdapterDevice {
 public:
  virtual ~AdapterDevice() = default;
  // Queries one 4-byte NDIS object; false when the driver does not answer.
  virtual bool QueryOid(std::uint32_t oid, std::uint32_t* value) = 0;
};

class NetAdapters {
 public:
  virtual ~NetAdapters() = default;
  // Every call returns a Status whose code() is the Win32 code the system
  // gave (or, on Linux, its translation of errno, with errno as native()).
  //
  // Fills `entries` with the machine's adapters. `*count` holds the room in
  // entries on the way in and the number of adapters on the way out. Fails
  // with kErrorBufferOverflow (and the needed count) when the room is too
  // small, kErrorNoData when there is no adapter, kErrorNotEnoughMemory when
  // the list cannot be read for want of memory.
  virtual Status ListAdapters(AdapterEntry* entries, std::uint32_t* count) = 0;
  // Reads the row of interface `index`: ok, or the failure (kErrorFileNotFound
  // or another code when there is no such interface).
  virtual Status GetInterfaceRow(std::uint32_t index, InterfaceRow* row) = 0;
  // Reads the rows of the `count` interfaces at `indices` at once: results[i]
  // is ok when rows[i] holds the row of indices[i], or that row's
  // failure, as GetInterfaceRow would give it. A row's speed may be the one
  // read when GetInterfaceRow last read that interface. A backend whose
  // system reads many rows in one call does so; this one reads them one by
  // one. Allocates nothing once it has read as many rows before.
  virtual void GetInterfaceRows(const std::uint32_t* indices,
                                std::uint32_t count, InterfaceRow* rows,
                                Status* results) {
    for (std::uint32_t i = 0; i < count; ++i) {
      results[i] = GetInterfaceRow(indices[i], &rows[i]);
    }
  }
  // As GetInterfaceRows, for what the metering cycle reads of each row: the
  // index and the two byte counters (in_octets, out_octets) of an ok row
  // are read, its type, speed and status may be left as they were. A
  // backend whose system answers the counters alone more cheaply than whole
  // rows does so; this one reads the rows.
  virtual void GetInterfaceCounters(const std::uint32_t* indices,
                                    std::uint32_t count, InterfaceRow* rows,
                                    Status* results) {
    GetInterfaceRows(indices, count, rows, results);
  }
  // Opens the device of the adapter `name`; null when it cannot be opened.
  virtual std::unique_ptr<AdapterDevice> OpenAdapterDevice(
      const char* name) = 0;
};

}  // namespace wanmeter::platform
