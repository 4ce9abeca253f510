/*
 * Fills the store's two path buffers in place, so pointers the path getters returned earlier show
 * the new directory.
 */
#include "store/usage_store.h"

namespace wanmeter {

void UsageStore::SetDirectory(const wchar_t* directory) {
  env_.files->JoinPath(today_file_path_, platform::kMaxPath, directory,
                       kTodayFileName);
  env_.files->JoinPath(history_file_path_, platform::kMaxPath, directory,
                       kHistoryFileName);
}

}  // namespace wanmeter
