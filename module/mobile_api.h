// The types that the meter shares with its hosts.
//
// Hosts see the module only through its exported factories, the interfaces
// they hand out and the sink the host implements; the records and totals
// below are the data those carry. The layouts are part of that contract and
// of the two data files: they must not change.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
// The local date and time as the system reports it, field for field the
// Windows SYSTEMTIME.
struct SYSTEMTIME {
  std::uint16_t wYear;
  std::uint16_t wMonth;
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
};
#endif

static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is eight u16 fields");

// One day's usage: the same 40 bytes in memory, in the today file and in the
// history file. `date` names the day by its year, month and day; the rest of
// it is the moment the record was started. `reserved` is never interpreted
// and is carried along unchanged.
struct DayUsageRecord {
  std::uint32_t size;  // 40 in every record that is taken from a file
  SYSTEMTIME date;
  std::uint8_t reserved[4];
  std::uint64_t bytes_received;
  std::uint64_t bytes_sent;
};

static_assert(sizeof(DayUsageRecord) == 40, "DayUsageRecord is 40 bytes");
static_assert(offsetof(DayUsageRecord, date) == 4, "date at offset 4");
static_assert(offsetof(DayUsageRecord, reserved) == 20, "reserved at 20");
static_assert(offsetof(DayUsageRecord, bytes_received) == 24, "rx at 24");
static_assert(offsetof(DayUsageRecord, bytes_sent) == 32, "tx at 32");

inline constexpr std::uint32_t kDayUsageRecordSize = 40;

// Today's totals as a host receives them.
struct UsageTotals {
  std::uint64_t bytes_received;
  std::uint64_t bytes_sent;
};

// Event codes passed to the sink's OnMeterEvent.
inline constexpr int MeterEventTotals = 2;      // data: const UsageTotals*
inline constexpr int MeterEventConnection = 3;  // data: const std::uint32_t*

// Connection states carried by MeterEventConnection.
inline constexpr std::uint32_t ConnectionDown = 2;
inline constexpr std::uint32_t ConnectionUp = 4;

// The host's callback object. The meter borrows it from Init until Release
// and calls only its first virtual operation; whatever else the host's class
// declares is the host's own. Calls come from the meter's worker thread, the
// host's own threads and the process's address-change notifier, also at the
// same time, and never with a lock of the meter held.
class CMobileSinkInt {
 public:
  virtual void OnMeterEvent(int code, void* data) = 0;
};
