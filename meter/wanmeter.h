// The meter: one per host process. It owns today's record, the history
// file's and today file's paths, the locks that guard them, and the
// platform services through which it reaches the system.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "accounting/traffic.h"
#include "module/mobile_api.h"
#include "platform/env.h"

namespace wanmeter {

// The longest path the meter keeps, terminating zero included (MAX_PATH).
inline constexpr std::size_t kMaxPath = 260;

inline constexpr wchar_t kTodayFileName[] = L"netmonmbtoday.dat";
inline constexpr wchar_t kHistoryFileName[] = L"netmonmballday.dat";

// The link speed below which an interface that no keyword marks may count as
// mobile broadband, bits per second.
inline constexpr std::uint32_t kSpeedThreshold = 30000000;

class CWanmeter {
 public:
  // `env` must outlive the meter.
  explicit CWanmeter(const platform::Env& env);
  virtual ~CWanmeter();
  CWanmeter(const CWanmeter&) = delete;
  CWanmeter& operator=(const CWanmeter&) = delete;

  // Joins `directory` with the two data-file names into the meter's paths,
  // as the platform joins paths, each cut to kMaxPath characters.
  void SetDataDirectory(const wchar_t* directory);

  const platform::Env& env() const { return env_; }

  // The fields below are the meter's state that its subsystems work on; the
  // subsystems' operations take the meter and reach them directly. Each list
  // is guarded by the lock named beside it. No operation holds two of the
  // three locks at once, and none is held while the sink is called.

  // Link-speed threshold of the classification, bits per second.
  std::uint32_t SpeedThreshold = kSpeedThreshold;
  // Adapter-description keywords; keyword_lock_.
  std::vector<std::string> MobileKeywords;
  std::vector<std::string> ExcludedKeywords;
  // The interface indices that are sampled, 0 for the dial-up
  // pseudo-interface; monitored_lock_.
  std::vector<std::uint32_t> MonitoredInterfaces;
  // The previous cycle's samples; record_lock_.
  std::vector<IfCounterSample> CounterSnapshot;

  std::recursive_mutex keyword_lock_;
  std::recursive_mutex monitored_lock_;
  // Guards today's record, the counter snapshot and both data files. It is
  // re-entrant: the file operations take it again inside the accounting
  // operations that hold it.
  std::recursive_mutex record_lock_;

  // Today's totals; record_lock_.
  DayUsageRecord today_record_ = {};
  // Where the finished days stand on their way into the history; all
  // record_lock_ (see accounting/daily.h). A rollover is due because the
  // today file or `unsaved_days_` holds a finished day the history lacks.
  bool rollover_pending_ = false;
  // The today file's record is no day that a rollover may merge: its day is
  // in the history already, or `unsaved_days_` holds a fuller copy of it.
  bool today_file_counted_ = false;
  // Today's record holds what the today file lacks; the next persisting
  // cycle writes it even without traffic.
  bool today_save_due_ = false;
  // Finished days that neither file holds yet, oldest first.
  std::vector<DayUsageRecord> unsaved_days_;
  wchar_t today_file_path_[kMaxPath] = {};
  wchar_t history_file_path_[kMaxPath] = {};

  // The host's callback object, borrowed; set once before metering starts.
  CMobileSinkInt* sink_ = nullptr;
  // The connection state last reported to the sink: 0 (none yet),
  // ConnectionDown or ConnectionUp. Its address is what the event carries.
  std::uint32_t LastConnectionState = 0;
  // Whether the last classification found a modem device (1) or not (0).
  std::uint32_t ModemPresent = 0;

 private:
  const platform::Env& env_;
};

}  // namespace wanmeter
