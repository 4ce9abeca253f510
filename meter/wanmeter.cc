#include "meter/wanmeter.h"

#include <cwchar>

namespace wanmeter {

CWanmeter::CWanmeter(const platform::Env& env, const wchar_t* module_directory,
                     const wchar_t* settings_directory)
    : CNotifyCbI(env.threads),
      env_(env),
      store_(env),
      ledger_(&store_),
      snapshot_(&store_.record_lock()) {
  if (module_directory != nullptr) {
    std::wcsncpy(module_directory_, module_directory, platform::kMaxPath - 1);
  }
  std::wcsncpy(settings_directory_, settings_directory != nullptr ? settings_directory : module_directory_,
               platform::kMaxPath - 1);
}

CWanmeter::~CWanmeter() {
  ClearLists();
  sync_begin_.reset();
  sync_end_.reset();
}

void CWanmeter::ClearLists() {
  interfaces_.ClearKeywords();
  snapshot_.Clear();
  interfaces_.ClearMonitored();
}

int CWanmeter::Sample(TrafficDelta* delta) {
  // Sampling reads the classification's list under the list's own lock,
  // through the set, and knows nothing more of it.
  return TakeDelta(
      &snapshot_, env_,
      [this](MonitoredPass pass) { interfaces_.ReadMonitored(pass); }, delta);
}

}  // namespace wanmeter
