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

// The tray host's view of a meter. The operations are in a fixed order that
// is the contract with the hosts. There is no virtual destructor: a host
// ends a meter with Release, never with delete.
class CQorMobileTrayInt {
 public:
  // Stops the notifier's thread, drops the meter's reference on it and
  // destroys the meter. Stop comes first.
  virtual void Release() = 0;
  // Readies the meter with the host's sink, which must stay valid until
  // Release has returned. Returns 1 when ready, 0 when not (null sink, no
  // notifier); after 0 the host only releases the meter. A meter whose
  // flush handshake's semaphores cannot be had is ready without them: it
  // meters and saves, and answers no flush requests.
  virtual int Init(CMobileSinkInt* sink) = 0;
  // Classifies the interfaces, reloads today's record, moves a stored day
  // that is not today into the history, takes a baseline and starts the
  // worker that meters every ten seconds. 1 when a worker was started.
  virtual int Start() = 0;
  // Ends the worker (waiting at most 1000 ms) and the notifications; the
  // worker saves the traffic since its last cycle first and reports nothing
  // more, but when that save fails and tries within the wait fail too, it
  // reports the totals the files lack once more (MeterEventTotals, before
  // it ends), so that the host can name them. Always 1.
  virtual int Stop() = 0;
  // The recorded days from `from` to `to`, both included, by calendar day,
  // in ascending order: an array that the module allocated, to be given
  // back through FreeBuffer, and its count; a null array and 0 when none.
  // 0 when either out pointer is null or memory runs out, else 1.
  virtual int GetHistory(DayUsageRecord** records, std::uint32_t* count,
                         SYSTEMTIME from, SYSTEMTIME to) = 0;
  // Gives back an array from GetHistory; null does nothing.
  virtual void FreeBuffer(void* buffer) = 0;
};

// The UI host's view of a meter.
class CQorMobileUiInt {
 public:
  virtual void Release() = 0;
  virtual int Init(CMobileSinkInt* sink) = 0;
  // Asks the tray side to flush, reloads today's record, classifies the
  // interfaces and takes a baseline; the meter then follows address
  // changes. Always 1.
  virtual int UiStart() = 0;
  // Stops following address changes. Always 1.
  virtual int UiStop() = 0;
  virtual int GetHistory(DayUsageRecord** records, std::uint32_t* count,
                         SYSTEMTIME from, SYSTEMTIME to) = 0;
  // Today's totals: the tray side's figures as of the last reload plus the
  // traffic this meter has seen since. 0 when `totals` is null, else 1.
  virtual int GetToday(UsageTotals* totals) = 0;
  virtual void FreeBuffer(void* buffer) = 0;
  // Asks the tray side to flush (waiting at most 500 ms for its answer) and
  // reloads today's record from the today file. 1, or 0 when the today file
  // cannot be read at that moment or when the tray side answered that it
  // could not save its figures (the reloaded record then lacks them).
  virtual int RequestSync() = 0;
};

#ifdef _WIN32
// The module-definition file gives the exports their names and ordinals and
// makes DllUnregisterServer the same function as DllRegisterServer.
#define WANMETER_EXPORT extern "C"
#define WANMETER_SAME_FUNCTION_AS(target)
using WanmeterResult = HRESULT;
#else
#define WANMETER_EXPORT extern "C" __attribute__((visibility("default")))
#define WANMETER_SAME_FUNCTION_AS(target) __attribute__((alias(#target)))
using WanmeterResult = std::int32_t;
#endif

// The module's exports. Each factory makes a new meter and hands out the
// matching interface, or null when no meter can be made; its two arguments
// are not read. DllRegisterServer and DllUnregisterServer are one function
// that changes nothing and returns 0 (S_OK).
WANMETER_EXPORT CQorMobileTrayInt* CreateQorMobileTrayInt(std::uint32_t,
                                                          std::uint32_t);
WANMETER_EXPORT CQorMobileUiInt* CreateQorMobileUiInt(std::uint32_t,
                                                      std::uint32_t);
WANMETER_EXPORT WanmeterResult DllRegisterServer();
WANMETER_EXPORT WanmeterResult DllUnregisterServer();

// The exports as a host that loads the module by its file finds them.
using CreateQorMobileTrayIntFn = CQorMobileTrayInt* (*)(std::uint32_t,
                                                        std::uint32_t);
using CreateQorMobileUiIntFn = CQorMobileUiInt* (*)(std::uint32_t,
                                                    std::uint32_t);
