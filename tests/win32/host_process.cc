// A host program of the built module, as the suite's two hosts are; the
// Windows tests run it as the tray process and as the UI process. It loads
// the module by its file and reaches it through the factories and the
// interfaces only.
//
//   wanmeter_host_process tray MODULE   Init, Start; prints "metering", a
//                                       "today: RX TX" line per totals event;
//                                       at the end of its input Stop, Release,
//                                       "stopped"
//   wanmeter_host_process ui MODULE N   Init, UiStart, then N RequestSync
//                                       calls; prints "start MS RX TX" and
//                                       "sync RESULT MS RX TX" per request
//                                       (GetToday after each), then UiStop,
//                                       Release
//
// The status is 0 when the meter did all this, 1 when the module did not
// load, 2 for a wrong command line, 3 when the meter refused to start.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "tests/module/abi_host.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex output_lock;

// One whole line at a time, at once: the tests read the lines as they come.
void Say(const std::string& line) {
  std::lock_guard<std::mutex> hold(output_lock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Figures(const UsageTotals& totals) {
  return std::to_string(totals.bytes_received) + " " + std::to_string(totals.bytes_sent);
}

// Called from the meter's worker and notifier threads and from this one.
class PrintingSink : public CMobileSinkInt {
 public:
  void OnMeterEvent(int code, void* data) override {
    if (code == MeterEventTotals) {
      const auto* totals = static_cast<const UsageTotals*>(data);
      Say("today: " + Figures(*totals));
    } else if (code == MeterEventConnection) {
      Say("connection: " + std::to_string(*static_cast<const std::uint32_t*>(data)));
    }
  }
};

std::string MsSince(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

int RunTray(wanmeter::testing::ModuleHost& module) {
  PrintingSink sink;
  CQorMobileTrayInt* meter = module.create_tray(0, 0);
  if (meter == nullptr) return 3;
  if (meter->Init(&sink) != 1 || meter->Start() != 1) {
    meter->Stop();
    meter->Release();
    return 3;
  }
  Say("metering");
  // The session's end is the end of the input.
  while (std::getchar() != EOF) {
  }
  meter->Stop();
  meter->Release();
  Say("stopped");
  return 0;
}

int RunUi(wanmeter::testing::ModuleHost& module, int requests) {
  PrintingSink sink;
  CQorMobileUiInt* meter = module.create_ui(0, 0);
  if (meter == nullptr) return 3;
  if (meter->Init(&sink) != 1) {
    meter->Release();
    return 3;
  }
  UsageTotals totals = {};
  Clock::time_point asked = Clock::now();
  meter->UiStart();
  std::string waited = MsSince(asked);
  meter->GetToday(&totals);
  Say("start " + waited + " " + Figures(totals));
  for (int i = 0; i < requests; ++i) {
    asked = Clock::now();
    const int result = meter->RequestSync();
    waited = MsSince(asked);
    totals = {};
    meter->GetToday(&totals);
    Say("sync " + std::to_string(result) + " " + waited + " " + Figures(totals));
  }
  meter->UiStop();
  meter->Release();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring command = argv[1];
  wanmeter::testing::ModuleHost module(std::filesystem::path(argv[2]).string());
  if (!module.Load()) {
    Say("cannot load the module: " + module.error());
    return 1;
  }
  if (command == L"tray" && argc == 3) return RunTray(module);
  if (command == L"ui" && argc == 4) return RunUi(module, std::wcstol(argv[3], nullptr, 10));
  return 2;
}
