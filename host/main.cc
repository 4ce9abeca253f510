// wanmeter: a command-line host of the meter module. It loads the module by
// its file and drives it through the exported factories and the host
// interfaces only, as the suite's tray and UI hosts do.
//
//   wanmeter tray                      meter until a stop signal
//   wanmeter today                     today's totals, after a flush
//   wanmeter history [--from DATE] [--to DATE] [--json|--csv]
//   wanmeter inspect FILE              what a data file holds
//   wanmeter repair                    the days of damaged files, recovered
//
// --module PATH (or WANMETER_MODULE) names the module; by default it is the
// wanmeter.so beside this program. The data files lie beside the module.
//
// The views (today, history, inspect) only read: before the module loads a
// data file, the host reads it itself, read-only, and a file that is damaged
// or cannot be read ends the view with a message and status 1, so that no
// view ever has the meter discard or change a file.
//
// WANMETER_SAVE_LAG_SECONDS, a number of seconds, sets how long the tray's
// today file may lag the figures before the tray says so (by default
// kSaveLagLimit, a minute); the tests set it to see the message without
// waiting a minute.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/data_files.h"
#include "host/format.h"
#include "host/inspect.h"
#include "host/repair.h"
#include "host/save_watch.h"
#include "module/mobile_api.h"
#include "platform/linux/named_objects.h"

namespace {

using wanmeter::host::DataFileRead;
using wanmeter::host::EscapeForDisplay;
using wanmeter::host::FormatBytes;
using wanmeter::host::FormatDate;
using wanmeter::host::ParseDate;

constexpr char kUsage[] =
    "usage: wanmeter [--module PATH] tray\n"
    "       wanmeter [--module PATH] today\n"
    "       wanmeter [--module PATH] history [--from YYYY-MM-DD] [--to YYYY-MM-DD] "
    "[--json|--csv]\n"
    "       wanmeter inspect FILE\n"
    "       wanmeter [--module PATH] repair\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The signals that end the tray: each stops the meter, so that it saves and
// lets go of its files, before the process ends.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    default: return "a signal";
  }
}

// How long the today file may lag before the tray says so.
std::chrono::steady_clock::duration SaveLagLimit() {
  if (const char* text = std::getenv("WANMETER_SAVE_LAG_SECONDS")) {
    char* end = nullptr;
    errno = 0;
    unsigned long seconds = std::strtoul(text, &end, 10);
    if (errno == 0 && end != text && *end == 0) return std::chrono::seconds(seconds);
  }
  return wanmeter::host::kSaveLagLimit;
}

// Reads the data file `name` of `directory` before a view lets the module
// load it. False, after saying why, when the file is damaged or cannot be
// read.
bool DataFileReadable(const std::string& directory, const char* name) {
  wanmeter::host::HostFiles files;
  const std::string path = directory + "/" + name;
  DataFileRead read = wanmeter::host::ReadDataFileReadOnly(files, path);
  if (read.state == DataFileRead::kMissing || read.state == DataFileRead::kSound) return true;
  std::fprintf(stderr, "wanmeter: %s\n", wanmeter::host::DescribeBadFile(path, read).c_str());
  return false;
}

std::string DefaultModulePath() {
  if (const char* env = std::getenv("WANMETER_MODULE")) return env;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "wanmeter.so";
  self[n] = 0;
  std::string dir(self);
  dir.erase(dir.rfind('/') + 1);
  return dir + "wanmeter.so";
}

// The module as a host holds it: its handle and the two factories.
struct Module {
  void* handle = nullptr;
  CreateQorMobileTrayIntFn create_tray = nullptr;
  CreateQorMobileUiIntFn create_ui = nullptr;

  bool Load(const std::string& path) {
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "wanmeter: cannot load the module %s: %s\n", EscapeForDisplay(path).c_str(),
                   EscapeForDisplay(::dlerror()).c_str());
      return false;
    }
    create_tray = reinterpret_cast<CreateQorMobileTrayIntFn>(::dlsym(handle, "CreateQorMobileTrayInt"));
    create_ui = reinterpret_cast<CreateQorMobileUiIntFn>(::dlsym(handle, "CreateQorMobileUiInt"));
    if (create_tray == nullptr || create_ui == nullptr) {
      std::fprintf(stderr, "wanmeter: %s is not a meter module (no factories)\n",
                   EscapeForDisplay(path).c_str());
      return false;
    }
    return true;
  }
  ~Module() {
    if (handle != nullptr) ::dlclose(handle);
  }
};

// The tray host's sink: prints what the meter reports and hands the totals
// to the watch over the today file. Called from the meter's threads, so it
// only formats and writes one line at a time.
class PrintingSink : public CMobileSinkInt {
 public:
  explicit PrintingSink(wanmeter::host::SaveWatch* watch) : watch_(watch) {}
  void OnMeterEvent(int code, void* data) override {
    if (code == MeterEventTotals && data != nullptr) {
      const auto* totals = static_cast<const UsageTotals*>(data);
      if (watch_ != nullptr) watch_->Report(*totals, wanmeter::host::LocalDay());
      std::printf("today: received %s, sent %s\n", FormatBytes(totals->bytes_received).c_str(),
                  FormatBytes(totals->bytes_sent).c_str());
    } else if (code == MeterEventConnection && data != nullptr) {
      std::uint32_t state = *static_cast<const std::uint32_t*>(data);
      std::printf("mobile connection: %s\n", state == ConnectionUp ? "up" : "down");
    }
    std::fflush(stdout);
  }

 private:
  wanmeter::host::SaveWatch* watch_;
};

// A sink for the UI commands, which print their own results.
class QuietSink : public CMobileSinkInt {
 public:
  void OnMeterEvent(int, void*) override {}
};

// Among the reasons Init fails, a refused place of the named objects that
// the tray and the UI meet through is the one a person can mend, so its
// sentence follows.
void SayNotInitialised() {
  std::string directory;
  std::string problem =
      wanmeter::platform::linux_backend::ResolveNamedObjectDirectory(&directory);
  std::fprintf(stderr, "wanmeter: the meter could not be initialised%s%s\n",
               problem.empty() ? "" : ": ", problem.c_str());
}

int RunTray(Module& module, const std::string& data_directory) {
  // The signals are taken by this thread alone, with sigtimedwait; every
  // thread the meter starts inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int signal_number : kStopSignals) sigaddset(&stop_signals, signal_number);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A tray whose output went away (a closed pipe, an ended session) goes on
  // metering; its writes fail quietly.
  ::signal(SIGPIPE, SIG_IGN);

  wanmeter::host::SaveWatch watch(data_directory + "/" + wanmeter::host::kTodayFileName, SaveLagLimit());
  PrintingSink sink(&watch);
  CQorMobileTrayInt* meter = module.create_tray(0, 0);
  if (meter == nullptr) {
    std::fprintf(stderr, "wanmeter: the module could not make a meter\n");
    return 1;
  }
  if (!meter->Init(&sink)) {
    SayNotInitialised();
    meter->Release();
    return 1;
  }
  if (!meter->Start()) {
    std::fprintf(stderr, "wanmeter: the meter could not be started\n");
    meter->Stop();
    meter->Release();
    return 1;
  }
  std::printf("metering; Ctrl-C stops\n");
  std::fflush(stdout);
  int signal_number = 0;
  for (;;) {
    const auto interval = wanmeter::host::kSaveCheckInterval;
    timespec timeout = {static_cast<std::time_t>(interval.count() / 1000),
                        static_cast<long>(interval.count() % 1000 * 1000000)};
    signal_number = sigtimedwait(&stop_signals, nullptr, &timeout);
    if (signal_number > 0) break;
    std::string line = watch.Check(std::chrono::steady_clock::now());
    if (!line.empty()) std::fprintf(stderr, "wanmeter: %s\n", line.c_str());
  }
  meter->Stop();
  meter->Release();
  std::printf("stopped (%s)\n", SignalName(signal_number));
  std::fflush(stdout);
  return 0;
}

// A UI-side meter initialised with `sink`, or null after saying why not.
CQorMobileUiInt* OpenUiMeter(Module& module, CMobileSinkInt* sink) {
  CQorMobileUiInt* meter = module.create_ui(0, 0);
  if (meter == nullptr || !meter->Init(sink)) {
    SayNotInitialised();
    if (meter != nullptr) meter->Release();
    return nullptr;
  }
  return meter;
}

int RunToday(Module& module, const std::string& data_directory) {
  // The UI meter's start reloads the today file.
  if (!DataFileReadable(data_directory, wanmeter::host::kTodayFileName)) return 1;
  QuietSink sink;
  CQorMobileUiInt* meter = OpenUiMeter(module, &sink);
  if (meter == nullptr) return 1;
  meter->UiStart();
  UsageTotals totals = {};
  int ok = meter->GetToday(&totals);
  meter->UiStop();
  meter->Release();
  if (!ok) {
    std::fprintf(stderr, "wanmeter: today's totals could not be read\n");
    return 1;
  }
  std::printf("today: received %s, sent %s, total %s\n", FormatBytes(totals.bytes_received).c_str(),
              FormatBytes(totals.bytes_sent).c_str(),
              FormatBytes(totals.bytes_received + totals.bytes_sent).c_str());
  return 0;
}

int RunHistory(Module& module, const std::string& data_directory, const SYSTEMTIME& from,
               const SYSTEMTIME& to, const std::string& format) {
  if (!DataFileReadable(data_directory, wanmeter::host::kHistoryFileName)) return 1;
  QuietSink sink;
  CQorMobileUiInt* meter = OpenUiMeter(module, &sink);
  if (meter == nullptr) return 1;
  DayUsageRecord* records = nullptr;
  std::uint32_t count = 0;
  int ok = meter->GetHistory(&records, &count, from, to);
  if (!ok) {
    std::fprintf(stderr, "wanmeter: the history could not be read\n");
    meter->Release();
    return 1;
  }
  std::string out = wanmeter::host::FormatHistory(records, count, format);
  meter->FreeBuffer(records);
  meter->Release();
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string module_path = DefaultModulePath();
  if (args.size() >= 2 && args[0] == "--module") {
    module_path = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }

  if (command == "inspect") {
    if (args.size() != 2) return Usage();
    return wanmeter::host::Inspect(args[1]);
  }

  SYSTEMTIME from = {}, to = {};
  std::string format = "text";
  if (command == "history") {
    from.wYear = 1601, from.wMonth = 1, from.wDay = 1;
    to.wYear = 30827, to.wMonth = 12, to.wDay = 31;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if ((args[i] == "--from" || args[i] == "--to") && i + 1 < args.size()) {
        SYSTEMTIME* date = args[i] == "--from" ? &from : &to;
        if (!ParseDate(args[i + 1], date)) {
          std::fprintf(stderr, "wanmeter: not a date (YYYY-MM-DD): %s\n", EscapeForDisplay(args[i + 1]).c_str());
          return 2;
        }
        ++i;
      } else if (args[i] == "--json" || args[i] == "--csv") {
        format = args[i].substr(2);
      } else {
        std::fprintf(stderr, "wanmeter: history takes --from DATE, --to DATE, --json or --csv, not %s\n",
                     EscapeForDisplay(args[i]).c_str());
        return Usage();
      }
    }
  } else if ((command != "tray" && command != "today" && command != "repair") || args.size() != 1) {
    return Usage();
  }

  std::string data_directory, error;
  if (command == "repair") {
    // Repair works on the files alone; no meter is made.
    if (!wanmeter::host::DataDirectory(module_path, &data_directory, &error)) {
      std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
      return 1;
    }
    return wanmeter::host::Repair(data_directory);
  }
  Module module;
  if (!module.Load(module_path)) return 1;
  if (!wanmeter::host::DataDirectory(module_path, &data_directory, &error)) {
    std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
    return 1;
  }
  if (command == "tray") return RunTray(module, data_directory);
  if (command == "today") return RunToday(module, data_directory);
  return RunHistory(module, data_directory, from, to, format);
}
