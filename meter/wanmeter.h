// The meter: one per host process. It owns today's record, the history
// file's and today file's paths, the locks that guard them, and the
// platform services through which it reaches the system.
#pragma once

#include <cstdint>
#include <mutex>

#include "module/mobile_api.h"
#include "platform/env.h"

namespace wanmeter {

// The longest path the meter keeps, terminating zero included (MAX_PATH).
inline constexpr std::size_t kMaxPath = 260;

inline constexpr wchar_t kTodayFileName[] = L"netmonmbtoday.dat";
inline constexpr wchar_t kHistoryFileName[] = L"netmonmballday.dat";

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

  // Guards today's record, the counter snapshot and both data files. It is
  // re-entrant: the file operations take it again inside the accounting
  // operations that hold it.
  std::recursive_mutex record_lock_;
  // Today's totals; guarded by record_lock_.
  DayUsageRecord today_record_ = {};
  wchar_t today_file_path_[kMaxPath] = {};
  wchar_t history_file_path_[kMaxPath] = {};

 private:
  const platform::Env& env_;
};

}  // namespace wanmeter
