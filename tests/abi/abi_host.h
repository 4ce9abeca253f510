// A host of the built module as the suite's hosts are: it copies the module
// into a directory of its own, loads it by its file and reaches it through
// the factories and interfaces only.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "module/mobile_api.h"
#include "tests/test_util.h"

namespace wanmeter::testing {

class ModuleHost {
 public:
  explicit ModuleHost(const TempDir& dir) : path_(dir.path() + "/wanmeter.so") {
    std::ifstream in(WANMETER_MODULE_FILE, std::ios::binary);
    std::ofstream out(path_, std::ios::binary);
    out << in.rdbuf();
  }
  ~ModuleHost() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  bool Load() {
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return false;
    create_tray = reinterpret_cast<CreateQorMobileTrayIntFn>(::dlsym(handle_, "CreateQorMobileTrayInt"));
    create_ui = reinterpret_cast<CreateQorMobileUiIntFn>(::dlsym(handle_, "CreateQorMobileUiInt"));
    return create_tray != nullptr && create_ui != nullptr;
  }
  void* Symbol(const char* name) { return ::dlsym(handle_, name); }
  const std::string& path() const { return path_; }

  CreateQorMobileTrayIntFn create_tray = nullptr;
  CreateQorMobileUiIntFn create_ui = nullptr;

 private:
  std::string path_;
  void* handle_ = nullptr;
};

// A host's sink that keeps what it hears.
class KeepingSink : public CMobileSinkInt {
 public:
  void OnMeterEvent(int code, void* data) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (code == MeterEventConnection) states_.push_back(*static_cast<std::uint32_t*>(data));
    if (code == MeterEventTotals) totals_.push_back(*static_cast<UsageTotals*>(data));
    changed_.notify_all();
  }
  bool WaitForConnectionReport() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return !states_.empty(); });
  }
  std::vector<std::uint32_t> states() {
    std::lock_guard<std::mutex> hold(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> states_;
  std::vector<UsageTotals> totals_;
};

// Today's local date, at the given hour.
inline SYSTEMTIME LocalDate(int days_back, int hour = 8) {
  time_t now = ::time(nullptr) - days_back * 86400;
  tm local;
  ::localtime_r(&now, &local);
  SYSTEMTIME t = {};
  t.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
  t.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
  t.wDay = static_cast<std::uint16_t>(local.tm_mday);
  t.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
  t.wHour = static_cast<std::uint16_t>(hour);
  return t;
}

// Writes a today file holding `record` into `dir`, as the meter writes one.
inline void SeedToday(const TempDir& dir, const DayUsageRecord& record) {
  std::vector<std::uint8_t> file =
      BuildContainer(RecordBytes({record}), {.scramble_flag = 1, .key = 0x42});
  std::ofstream out(dir.path() + "/netmonmbtoday.dat", std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

}  // namespace wanmeter::testing
