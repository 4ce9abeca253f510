#include "meter/wanmeter.h"

namespace wanmeter {

CWanmeter::CWanmeter(const platform::Env& env) : env_(env) {}

CWanmeter::~CWanmeter() = default;

void CWanmeter::SetDataDirectory(const wchar_t* directory) {
  env_.files->JoinPath(today_file_path_, kMaxPath, directory, kTodayFileName);
  env_.files->JoinPath(history_file_path_, kMaxPath, directory,
                       kHistoryFileName);
}

}  // namespace wanmeter
