// A UI host that times the module against a running tray: the round trip of
// RequestSync (the tray's worker wakes, meters, saves and answers; the UI
// side then reloads the today file) and GetHistory over the whole history.
// It reaches the module only by loading its file, as the UI host does. Run
// with bench/bench-meter.sh.
//
//   host_bench seed DIR COUNT [FIRST]
//                               writes a history of COUNT consecutive days
//                               from FIRST (YYYY-MM-DD, by default
//                               2020-01-01) into DIR, the directory of a
//                               module copy
//   host_bench drain            takes every unit left in the flush
//                               handshake's two semaphores of this user
//   host_bench ui --module PATH [--syncs N] [--histories M]
//                               times N RequestSync and M GetHistory calls
//
// `seed` and `drain` use the meter's own code linked in; `ui` uses only the
// loaded module. The figures go to stdout as "name value" lines.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "meter/wanmeter.h"
#include "module/mobile_api.h"
#include "platform/linux/platform.h"
#include "platform/linux/sync.h"
#include "store/history_list.h"
#include "store/usage_files.h"

namespace {

using Clock = std::chrono::steady_clock;

int Usage() {
  std::fprintf(stderr,
               "usage: host_bench seed DIR COUNT [FIRST]\n"
               "       host_bench drain\n"
               "       host_bench ui --module PATH [--syncs N] [--histories M]\n");
  return 2;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

void NextDay(SYSTEMTIME* date) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = kDays[date->wMonth - 1] + (date->wMonth == 2 && IsLeap(date->wYear) ? 1 : 0);
  if (++date->wDay > last) {
    date->wDay = 1;
    if (++date->wMonth > 12) {
      date->wMonth = 1;
      ++date->wYear;
    }
  }
}

// Days from `first` on; by default from 2020-01-01, all before any day a
// meter records now.
int Seed(const std::string& dir, long count, const std::string& first) {
  if (count <= 0) return Usage();
  SYSTEMTIME date = {};
  date.wYear = 2020, date.wMonth = 1, date.wDay = 1, date.wHour = 8;
  if (!first.empty()) {
    unsigned year = 0, month = 0, day = 0;
    char end = 0;
    if (std::sscanf(first.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &end) != 3 || month < 1 ||
        month > 12 || day < 1 || day > 31) {
      return Usage();
    }
    date.wYear = static_cast<std::uint16_t>(year), date.wMonth = static_cast<std::uint16_t>(month),
    date.wDay = static_cast<std::uint16_t>(day);
  }
  wanmeter::platform::linux_backend::LinuxPlatform platform;
  wanmeter::UsageStore store(platform.env());
  std::wstring wide(dir.begin(), dir.end());
  store.SetDirectory(wide.c_str());
  wanmeter::HistoryList list(*platform.env().memory);
  for (long i = 0; i < count; ++i) {
    DayUsageRecord r = {};
    r.size = kDayUsageRecordSize;
    r.date = date;
    r.bytes_received = 1000003u * static_cast<std::uint64_t>(i + 1);
    r.bytes_sent = 100003u * static_cast<std::uint64_t>(i + 1);
    if (!list.Append(r)) {
      std::fprintf(stderr, "host_bench: no memory for the history\n");
      return 1;
    }
    NextDay(&date);
  }
  wanmeter::HistoryList loaded(*platform.env().memory);
  if (!wanmeter::SaveHistory(list, &store).ok() || !wanmeter::LoadHistory(&loaded, &store).ok() ||
      static_cast<long>(loaded.size()) != count) {
    std::fprintf(stderr, "host_bench: the history could not be written to %s\n", dir.c_str());
    return 1;
  }
  std::printf("seeded_records %ld\n", count);
  return 0;
}

// A unit left in the begin semaphore would make the next tray flush for no
// one; one left in the end semaphore would answer the next request at once.
int Drain() {
  wanmeter::platform::linux_backend::LinuxSync sync;
  const struct {
    const char* label;
    const wchar_t* name;
  } semaphores[] = {{"SDB", wanmeter::kSyncBeginName}, {"SDE", wanmeter::kSyncEndName}};
  std::string directory;
  const std::string problem = wanmeter::platform::linux_backend::ResolveNamedObjectDirectory(&directory);
  if (!problem.empty()) {
    std::fprintf(stderr, "host_bench: %s\n", problem.c_str());
    return 1;
  }
  for (const auto& s : semaphores) {
    const std::string path = wanmeter::platform::linux_backend::NamedObjectPath(directory, s.name);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
      std::printf("drained_%s absent\n", s.label);
      continue;
    }
    std::unique_ptr<wanmeter::platform::Semaphore> semaphore;
    if (!sync.CreateNamedSemaphore(s.name, 0, wanmeter::kSemaphoreMaximum, &semaphore).ok()) {
      std::fprintf(stderr, "host_bench: cannot open %s\n", path.c_str());
      return 1;
    }
    long units = 0;
    while (wanmeter::platform::TakeWithin(sync, *semaphore, 0)) ++units;
    std::printf("drained_%s %ld\n", s.label, units);
  }
  return 0;
}

class QuietSink : public CMobileSinkInt {
 public:
  void OnMeterEvent(int, void*) override {}
};

struct Stats {
  double median_us = 0, p99_us = 0, min_us = 0, max_us = 0;
};

// Nearest-rank percentiles of `us`, which is not empty.
Stats Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto rank = [&](double p) {
    std::size_t k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(us.size())));
    return us[std::clamp<std::size_t>(k, 1, us.size()) - 1];
  };
  return {rank(0.5), rank(0.99), us.front(), us.back()};
}

void Print(const char* name, const Stats& s) {
  std::printf("%s_median_us %.1f\n%s_p99_us %.1f\n%s_min_us %.1f\n%s_max_us %.1f\n", name, s.median_us, name,
              s.p99_us, name, s.min_us, name, s.max_us);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int RunUi(const std::string& module_path, long syncs, long histories) {
  void* handle = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "host_bench: %s\n", ::dlerror());
    return 1;
  }
  auto create_ui = reinterpret_cast<CreateQorMobileUiIntFn>(::dlsym(handle, "CreateQorMobileUiInt"));
  QuietSink sink;
  CQorMobileUiInt* meter = create_ui != nullptr ? create_ui(0, 0) : nullptr;
  if (meter == nullptr || meter->Init(&sink) != 1) {
    std::fprintf(stderr, "host_bench: the module made no UI meter\n");
    if (meter != nullptr) meter->Release();
    ::dlclose(handle);
    return 1;
  }
  meter->UiStart();

  // A request that was not answered waits out the whole wait and reloads
  // anyway; those are counted apart and would be the p99's tail.
  const double no_answer_us = wanmeter::kSyncWaitMs * 1000.0;
  std::vector<double> sync_us;
  long failed = 0, unanswered = 0;
  for (long i = 0; i < syncs; ++i) {
    const Clock::time_point start = Clock::now();
    const int ok = meter->RequestSync();
    const double us = Micros(Clock::now() - start);
    sync_us.push_back(us);
    failed += ok == 1 ? 0 : 1;
    unanswered += us >= no_answer_us ? 1 : 0;
  }

  std::vector<double> history_us;
  std::uint32_t records_seen = 0;
  SYSTEMTIME from = {}, to = {};
  from.wYear = 1601, from.wMonth = 1, from.wDay = 1;
  to.wYear = 30827, to.wMonth = 12, to.wDay = 31;
  for (long i = 0; i < histories; ++i) {
    DayUsageRecord* records = nullptr;
    std::uint32_t count = 0;
    const Clock::time_point start = Clock::now();
    const int ok = meter->GetHistory(&records, &count, from, to);
    meter->FreeBuffer(records);
    history_us.push_back(Micros(Clock::now() - start));
    if (ok != 1) ++failed;
    records_seen = i == 0 ? count : std::min(records_seen, count);
  }

  meter->UiStop();
  meter->Release();
  ::dlclose(handle);

  std::printf("request_sync_calls %ld\nrequest_sync_unanswered %ld\n", syncs, unanswered);
  if (!sync_us.empty()) Print("request_sync", Summarise(sync_us));
  std::printf("get_history_calls %ld\nget_history_records %u\n", histories, records_seen);
  if (!history_us.empty()) Print("get_history", Summarise(history_us));
  std::printf("failed_calls %ld\n", failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  if (args[0] == "seed" && (args.size() == 3 || args.size() == 4)) {
    return Seed(args[1], std::strtol(args[2].c_str(), nullptr, 10), args.size() == 4 ? args[3] : "");
  }
  if (args[0] == "drain" && args.size() == 1) return Drain();
  if (args[0] != "ui") return Usage();
  std::string module_path;
  long syncs = 500, histories = 200;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--module") {
      module_path = args[i + 1];
    } else if (args[i] == "--syncs") {
      syncs = std::strtol(args[i + 1].c_str(), nullptr, 10);
    } else if (args[i] == "--histories") {
      histories = std::strtol(args[i + 1].c_str(), nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (module_path.empty() || args.size() % 2 == 0 || syncs < 0 || histories < 0) return Usage();
  return RunUi(module_path, syncs, histories);
}
