// One metering cycle and one classification on the native Linux layer: the
// meter reads this machine's (or this network namespace's) sysfs and writes
// its data files to a temporary directory. Run with bench/bench-meter.sh,
// which gives the bench a namespace of its own with four links in it.
//
// A cycle is what the tray's worker does every ten seconds: TakeDelta, then
// AccumulateDelta with persisting on. Without traffic the cycle writes
// nothing; "save" cycles mark today's record as due for the today file, as
// traffic on any monitored link does, so each of them writes it.
//
// Flags of this program (Google Benchmark's own follow them):
//   --monitor=NAME[,NAME...]  the interfaces a cycle samples; by default the
//                             first four interfaces of the machine by index
//   --count=OP:N              runs no benchmark: makes the meter, runs OP
//                             (cycle, cycle-save or rescan) N times and
//                             exits, so that a tracer outside can count the
//                             system calls; N = 0 gives the setup's own
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "accounting/daily.h"
#include "accounting/sampling.h"
#include "discovery/classify.h"
#include "meter/wanmeter.h"
#include "platform/linux/platform.h"
#include "platform/linux/sysfs.h"

namespace {

namespace fs = std::filesystem;
using wanmeter::CWanmeter;
using wanmeter::platform::linux_backend::LinuxPlatform;
using wanmeter::platform::linux_backend::ReadNumber;

constexpr std::size_t kDefaultInterfaceCount = 4;

std::vector<std::string> g_monitor_names;

class QuietSink : public CMobileSinkInt {
 public:
  void OnMeterEvent(int, void*) override {}
};

struct Interface {
  std::string name;
  std::uint32_t index;
};

std::optional<std::uint32_t> InterfaceIndex(const std::string& name) {
  std::uint64_t index = 0;
  if (ReadNumber("/sys/class/net/" + name + "/ifindex", &index) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(index);
}

// The interfaces named by --monitor, or the first four the machine has.
// Empty, with `error` set, when a named one does not exist.
std::vector<Interface> MonitoredSet(std::string* error) {
  std::vector<Interface> set;
  if (!g_monitor_names.empty()) {
    for (const std::string& name : g_monitor_names) {
      std::optional<std::uint32_t> index = InterfaceIndex(name);
      if (!index) {
        *error = "no interface " + name;
        return {};
      }
      set.push_back({name, *index});
    }
    return set;
  }
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/net", ec)) {
    std::string name = entry.path().filename().string();
    if (std::optional<std::uint32_t> index = InterfaceIndex(name)) set.push_back({name, *index});
  }
  std::sort(set.begin(), set.end(), [](const Interface& a, const Interface& b) { return a.index < b.index; });
  if (set.size() > kDefaultInterfaceCount) set.resize(kDefaultInterfaceCount);
  if (set.empty()) *error = "no interface in /sys/class/net";
  return set;
}

// A meter on the real Linux layer with its data files in a directory of its
// own, removed with it, and its counters' baseline taken.
class MeterRig {
 public:
  MeterRig() {
    char pattern[] = "/tmp/wanmeter-meter-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) dir_ = pattern;
    meter_ = std::make_unique<CWanmeter>(platform_.env());
    std::wstring wide(dir_.begin(), dir_.end());
    meter_->store().SetDirectory(wide.c_str());
    meter_->set_sink(&sink_);
    wanmeter::FillKeywordLists(&meter_->interfaces());
    wanmeter::InitTodayRecord(&meter_->ledger());
  }
  ~MeterRig() {
    meter_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  MeterRig(const MeterRig&) = delete;
  MeterRig& operator=(const MeterRig&) = delete;

  // Monitors `set`, takes the baseline and writes the today file once, as
  // the first cycle with traffic would. Empty on success, else what failed.
  std::string Monitor(const std::vector<Interface>& set) {
    if (dir_.empty()) return "no temporary directory";
    std::vector<std::uint32_t> indices;
    for (const Interface& i : set) indices.push_back(i.index);
    wanmeter::ReplaceMonitoredInterfaces(&meter_->interfaces(), indices);
    TakeDelta(nullptr);
    const std::size_t read = meter_->snapshot().samples().size();
    if (read != set.size()) {
      return "only " + std::to_string(read) + " of " + std::to_string(set.size()) +
             " interfaces could be read";
    }
    if (!CycleWithSave().ok()) return "the today file could not be written";
    return {};
  }

  // One cycle of the worker. Returns AccumulateDelta's result; `traffic`
  // tells whether the monitored links carried any since the last cycle.
  wanmeter::platform::Status Cycle(bool* traffic = nullptr) {
    wanmeter::TrafficDelta delta = {};
    TakeDelta(&delta);
    if (traffic != nullptr) *traffic = delta.bytes_received != 0 || delta.bytes_sent != 0;
    return wanmeter::AccumulateDelta(&meter_->ledger(), 1, delta);
  }

  // A cycle that writes the today file: an idle one counts one byte more
  // than the links carried, as the least traffic that makes a save due.
  wanmeter::platform::Status CycleWithSave() {
    wanmeter::TrafficDelta delta = {};
    TakeDelta(&delta);
    if (delta.bytes_received == 0 && delta.bytes_sent == 0) delta.bytes_received = 1;
    return wanmeter::AccumulateDelta(&meter_->ledger(), 1, delta);
  }

  void Rescan() { wanmeter::RescanInterfaces(&meter_->interfaces(), platform_.env(), &sink_); }

  bool modem_present() const { return meter_->interfaces().modem_present() == 1; }

  std::size_t monitored_count() { return meter_->interfaces().monitored_interfaces().size(); }

 private:
  // TakeDelta over the meter's monitored list, as its worker samples.
  void TakeDelta(wanmeter::TrafficDelta* delta) {
    wanmeter::TakeDelta(
        &meter_->snapshot(), platform_.env(),
        [this](wanmeter::MonitoredPass pass) { meter_->interfaces().ReadMonitored(pass); }, delta);
  }

  LinuxPlatform platform_;
  std::string dir_;
  QuietSink sink_;
  std::unique_ptr<CWanmeter> meter_;
};

std::string Label(const std::vector<Interface>& set) {
  std::string label = std::to_string(set.size()) + " links:";
  for (const Interface& i : set) label += " " + i.name + "#" + std::to_string(i.index);
  return label;
}

void BM_MeteringCycle(benchmark::State& state) {
  const bool save = state.range(0) == 1;
  std::string error;
  std::vector<Interface> set = MonitoredSet(&error);
  MeterRig rig;
  if (error.empty()) error = rig.Monitor(set);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::int64_t traffic_cycles = 0;
  for (auto _ : state) {
    bool traffic = false;
    const wanmeter::platform::Status result = save ? rig.CycleWithSave() : rig.Cycle(&traffic);
    if (!result.ok()) {
      state.SkipWithError("the cycle failed");
      break;
    }
    traffic_cycles += traffic ? 1 : 0;
  }
  // Idle cycles that met traffic wrote the today file too.
  if (!save) state.counters["traffic_cycles"] = static_cast<double>(traffic_cycles);
  state.SetLabel(Label(set));
}
BENCHMARK(BM_MeteringCycle)->ArgName("save")->Arg(0)->Arg(1);

void BM_RescanInterfaces(benchmark::State& state) {
  MeterRig rig;
  std::error_code ec;
  std::size_t machine = 0;
  for (auto it = fs::directory_iterator("/sys/class/net", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++machine;
  }
  for (auto _ : state) rig.Rescan();
  // Without a modem device the classification ends after the device walk.
  state.SetLabel(std::to_string(machine) + " interfaces, modem device " +
                 (rig.modem_present() ? "present, " : "absent, ") + std::to_string(rig.monitored_count()) +
                 " monitored");
}
BENCHMARK(BM_RescanInterfaces);

// --count=OP:N: no timing, only the operations, for a tracer outside.
int RunCount(const std::string& spec) {
  const std::size_t colon = spec.find(':');
  const std::string op = spec.substr(0, colon);
  const long n = colon == std::string::npos ? -1 : std::strtol(spec.c_str() + colon + 1, nullptr, 10);
  if ((op != "cycle" && op != "cycle-save" && op != "rescan") || n < 0) {
    std::fprintf(stderr, "meter_bench: --count=cycle|cycle-save|rescan:N\n");
    return 2;
  }
  MeterRig rig;
  if (op != "rescan") {
    std::string error;
    std::vector<Interface> set = MonitoredSet(&error);
    if (error.empty()) error = rig.Monitor(set);
    if (!error.empty()) {
      std::fprintf(stderr, "meter_bench: %s\n", error.c_str());
      return 1;
    }
  }
  long traffic_cycles = 0;
  for (long i = 0; i < n; ++i) {
    if (op == "rescan") {
      rig.Rescan();
      continue;
    }
    bool traffic = false;
    const wanmeter::platform::Status result = op == "cycle" ? rig.Cycle(&traffic) : rig.CycleWithSave();
    if (!result.ok()) {
      std::fprintf(stderr, "meter_bench: cycle %ld failed\n", i);
      return 1;
    }
    traffic_cycles += traffic ? 1 : 0;
  }
  std::printf("%s %ld done, %ld with traffic\n", op.c_str(), n, traffic_cycles);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string count;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--monitor=", 0) == 0) {
      std::stringstream names(arg.substr(std::strlen("--monitor=")));
      for (std::string name; std::getline(names, name, ',');) {
        if (!name.empty()) g_monitor_names.push_back(name);
      }
    } else if (arg.rfind("--count=", 0) == 0) {
      count = arg.substr(std::strlen("--count="));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (!count.empty()) return RunCount(count);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
