// The store's state: where the two data files lie, the record lock, and
// whether this meter writes the files. The meter owns one UsageStore; the
// file operations of usage_files.h take it, and so does the accounting,
// whose record and counter snapshot the same lock guards.
#pragma once

#include "platform/env.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace wanmeter {

inline constexpr wchar_t kTodayFileName[] = L"netmonmbtoday.dat";
inline constexpr wchar_t kHistoryFileName[] = L"netmonmballday.dat";

class UsageStore {
 public:
  // `env` must outlive the store. Both paths are empty until SetDirectory.
  explicit UsageStore(const platform::Env& env) : env_(env) {}
  UsageStore(const UsageStore&) = delete;
  UsageStore& operator=(const UsageStore&) = delete;

  // Joins `directory` with the two data-file names into the store's paths,
  // as the platform joins paths, each cut to kMaxPath characters. The host
  // makes Init, which calls it, from one thread at a time, and no file
  // operation runs meanwhile.
  void SetDirectory(const wchar_t* directory);

  const platform::Env& env() const { return env_; }
  const wchar_t* today_file_path() const { return today_file_path_; }
  const wchar_t* history_file_path() const { return history_file_path_; }

  // The meter's record lock. It guards both data files, and beside them
  // today's record and the counter snapshot, which the accounting keeps
  // under the same lock so that no operation ever needs two of the meter's
  // locks. It is re-entrant: the file operations take it again inside the
  // accounting operations that hold it.
  platform::RecursiveLock& record_lock() { return record_lock_; }

  // Whether this meter writes the data files: the tray side's, from Start
  // on. Only such a meter moves a damaged data file aside; every other meter
  // leaves the files as it finds them. Set before the worker starts.
  bool writes_data_files() const { return writes_data_files_; }
  void set_writes_data_files(bool writes) { writes_data_files_ = writes; }

 private:
  const platform::Env& env_;
  platform::RecursiveLock record_lock_;
  wchar_t today_file_path_[platform::kMaxPath] = {};
  wchar_t history_file_path_[platform::kMaxPath] = {};
  bool writes_data_files_ = false;
};

}  // namespace wanmeter
