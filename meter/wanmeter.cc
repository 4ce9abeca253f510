#include "meter/wanmeter.h"

#include <cwchar>

namespace wanmeter {

CWanmeter::CWanmeter(const platform::Env& env, const wchar_t* module_directory)
    : CNotifyCbI(env.threads), env_(env) {
  if (module_directory != nullptr) {
    std::wcsncpy(module_directory_, module_directory, kMaxPath - 1);
  }
}

CWanmeter::~CWanmeter() {
  ClearLists();
  sync_begin_.reset();
  sync_end_.reset();
}

void CWanmeter::SetDataDirectory(const wchar_t* directory) {
  env_.files->JoinPath(today_file_path_, kMaxPath, directory, kTodayFileName);
  env_.files->JoinPath(history_file_path_, kMaxPath, directory,
                       kHistoryFileName);
}

int CWanmeter::ClearLists() {
  {
    std::lock_guard<platform::RecursiveLock> hold(keyword_lock_);
    MobileKeywords.clear();
    ExcludedKeywords.clear();
  }
  {
    std::lock_guard<platform::RecursiveLock> hold(record_lock_);
    CounterSnapshot.clear();
  }
  {
    std::lock_guard<platform::RecursiveLock> hold(monitored_lock_);
    MonitoredInterfaces.clear();
  }
  return 1;
}

}  // namespace wanmeter
