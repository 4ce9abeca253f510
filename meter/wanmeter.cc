#include "meter/wanmeter.h"

#include <cwchar>

namespace wanmeter {

CWanmeter::CWanmeter(const platform::Env& env, const wchar_t* module_directory)
    : CNotifyCbI(env.threads), env_(env), store_(env) {
  if (module_directory != nullptr) {
    std::wcsncpy(module_directory_, module_directory, platform::kMaxPath - 1);
  }
}

CWanmeter::~CWanmeter() {
  ClearLists();
  sync_begin_.reset();
  sync_end_.reset();
}

int CWanmeter::ClearLists() {
  {
    std::lock_guard<platform::RecursiveLock> hold(keyword_lock_);
    MobileKeywords.clear();
    ExcludedKeywords.clear();
  }
  {
    std::lock_guard<platform::RecursiveLock> hold(store_.record_lock());
    CounterSnapshot.clear();
  }
  {
    std::lock_guard<platform::RecursiveLock> hold(monitored_lock_);
    MonitoredInterfaces.clear();
  }
  return 1;
}

}  // namespace wanmeter
