// wanmeter: a command-line host of the meter module. It loads the module by
// its file and drives it through the exported factories and the host
// interfaces only, as the suite's tray and UI hosts do.
//
//   wanmeter                           the summary of today and the cycle
//   wanmeter tray [--quiet]            meter until a stop signal
//   wanmeter today                     today's totals, after a flush
//   wanmeter history [--from DATE] [--to DATE]
//   wanmeter cycles [--count N] | months [--count N] | top [N]
//   wanmeter plan [--check]            the quota's status; --check for scripts
//   wanmeter inspect FILE              what a data file holds
//   wanmeter repair                    the days of damaged files, recovered
//   wanmeter interfaces [--json]       what the meter sees and why it meters it
//   wanmeter ui [--listen ADDRESS] [--port N]   the page, its API and metrics
//   wanmeter chart --out FILE.svg [--days N]    the chart of the last days
//   wanmeter metrics                   the figures for a fleet's monitoring
//
// --module PATH (or WANMETER_MODULE) names the module; by default it is the
// installed one, ../lib/wanmeter/wanmeter.so from this program (see
// cmake/install.cmake), or else the wanmeter.so beside it, as in the build
// tree. The data files and the settings file wanmeter.toml lie beside the
// module, or where platform/linux/data_place.h says for a module that is no
// place for them (the package's); --config FILE names another. On Windows the program and the module
// lie side by side: wanmeter.exe loads the wanmeter.dll beside it.
//
// The views only read. today lets the module load the today file after the
// host has read it itself, read-only; the others read the data files
// themselves and load no module. A file that is damaged or cannot be read
// ends a view with a message and status 1, so that no view ever has the
// meter discard or change a file.
//
// One tray runs per data directory (host/tray/tray_lock.h); it sweeps the staged
// files of killed saves when it starts.
//
// WANMETER_SAVE_LAG_SECONDS, a number of seconds, sets how long the tray's
// today file may lag the figures before the tray says so (by default
// kSaveLagLimit, a minute); the tests set it to see the message without
// waiting a minute.
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/common/data_files.h"
#include "host/report/figures.h"
#include "host/common/format.h"
#include "host/diagnose/inspect.h"
#include "host/diagnose/interfaces.h"
#include "host/common/module_loader.h"
#include "host/common/native.h"
#include "host/diagnose/repair.h"
#include "host/tray/save_watch.h"
#include "host/common/settings.h"
#include "host/tray/tray.h"
#include "host/tray/tray_lock.h"
#include "host/report/chart.h"
#include "host/report/commands.h"
#include "host/ui/ui_server.h"
#include "host/report/view_render.h"
#include "host/report/views.h"
#include "module/flush_handshake.h"
#include "module/mobile_api.h"

namespace {

using wanmeter::host::DataFileRead;
using wanmeter::host::EscapeForDisplay;
using wanmeter::host::FormatBytes;
using wanmeter::host::FormatDate;
using wanmeter::host::ParseDate;

constexpr char kVersion[] = "wanmeter 1.2";

// The synopsis that ends the program's --help.
constexpr char kSynopsis[] =
    "usage: wanmeter [--module PATH] [--config FILE] [OPTIONS]   the summary\n"
    "       wanmeter [--module PATH] tray [--quiet]\n"
    "       wanmeter [--module PATH] today [--json]\n"
    "       wanmeter [--module PATH] history [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--json|--csv]\n"
    "       wanmeter [--module PATH] cycles [--count N] [--json|--csv]\n"
    "       wanmeter [--module PATH] months [--count N] [--json|--csv]\n"
    "       wanmeter [--module PATH] top [N] [--json|--csv]\n"
    "       wanmeter [--module PATH] plan [--check] [--json]\n"
    "       wanmeter inspect FILE\n"
    "       wanmeter [--module PATH] repair\n"
    "       wanmeter [--module PATH] interfaces [--json]\n"
    "       wanmeter [--module PATH] ui [--listen ADDRESS] [--port N]\n"
    "       wanmeter [--module PATH] chart --out FILE.svg [--days N]\n"
    "       wanmeter [--module PATH] metrics\n"
    "Options may come anywhere; each command's --help lists its own.\n";

// A usage error: what is wrong, then where to look, on stderr; status 2.
int UsageError(const std::string& what) {
  std::fprintf(stderr,
               "wanmeter: %s\nusage: wanmeter [OPTIONS] [COMMAND] [COMMAND OPTIONS]; "
               "wanmeter --help lists them\n",
               EscapeForDisplay(what).c_str());
  return 2;
}

constexpr std::uint32_t kFlushAnswerMs = 500;

enum class FlushAnswer { kNone, kSaved, kNotSaved };

// Asks a running tray to flush, as the UI side does, and says whether one
// answered and whether it saved. Answers left from requests that gave up
// are taken first, so that only one to this request counts. When none
// came, the request is taken back, so that a tray that starts later does
// not answer a request nobody waits for.
FlushAnswer AskTrayToFlush(const std::string& data_directory) {
  using wanmeter::kSemaphoreMaximum;
  using wanmeter::kSyncBeginName;
  using wanmeter::kSyncEndName;
  using wanmeter::kSyncFailedName;
  using wanmeter::platform::TakeWithin;
#ifdef _WIN32
  (void)data_directory;
  wanmeter::host::NativeSync sync;
#else
  // Where the module finds them: beside the data files where the machine
  // has no runtime directory.
  wanmeter::host::NativeSync sync(wanmeter::platform::linux_backend::NamedObjectRoots{.data = data_directory});
#endif
  std::unique_ptr<wanmeter::platform::Semaphore> begin;
  std::unique_ptr<wanmeter::platform::Semaphore> end;
  std::unique_ptr<wanmeter::platform::Semaphore> failed;
  if (!sync.CreateNamedSemaphore(kSyncBeginName, 0, kSemaphoreMaximum, &begin).ok() ||
      !sync.CreateNamedSemaphore(kSyncEndName, 0, kSemaphoreMaximum, &end).ok()) {
    return FlushAnswer::kNone;
  }
  // Without it the answer still comes; only the word of a failed save is
  // missing.
  sync.CreateNamedSemaphore(kSyncFailedName, 0, kSemaphoreMaximum, &failed);
  while (TakeWithin(sync, *end, 0)) {
  }
  while (failed && TakeWithin(sync, *failed, 0)) {
  }
  if (!begin->Release(1).ok()) return FlushAnswer::kNone;
  if (TakeWithin(sync, *end, kFlushAnswerMs)) {
    // The tray gives the word of a failed save before its answer.
    return failed && TakeWithin(sync, *failed, 0) ? FlushAnswer::kNotSaved : FlushAnswer::kSaved;
  }
  TakeWithin(sync, *begin, 0);
  return FlushAnswer::kNone;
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

// A sink for the UI commands, which print their own results.
class QuietSink : public CMobileSinkInt {
 public:
  void OnMeterEvent(int, void*) override {}
};

// A UI-side meter initialised with `sink`, or null after saying why not.
CQorMobileUiInt* OpenUiMeter(wanmeter::host::Module& module, CMobileSinkInt* sink) {
  CQorMobileUiInt* meter = module.create_ui(0, 0);
  if (meter == nullptr || !meter->Init(sink)) {
    wanmeter::host::SayNotInitialised();
    if (meter != nullptr) meter->Release();
    return nullptr;
  }
  return meter;
}

int RunToday(wanmeter::host::Module& module, const std::string& data_directory,
             wanmeter::host::UnitStyle units, wanmeter::host::OutputFormat format) {
  wanmeter::host::SayWaitingRepair(data_directory);
  // The UI meter's start reloads the today file.
  if (!DataFileReadable(data_directory, wanmeter::host::kTodayFileName)) return 1;
  wanmeter::host::TodayReport report;
  report.no_handshake = wanmeter::host::HandshakeUnavailable(data_directory);
  const FlushAnswer answer =
      report.no_handshake.empty() ? AskTrayToFlush(data_directory) : FlushAnswer::kNone;
  const std::string path = data_directory + "/" + wanmeter::host::kTodayFileName;
  report.tray_answered = answer != FlushAnswer::kNone;
  if (answer == FlushAnswer::kNotSaved) {
    report.tray_could_not_save = true;
    report.obstacle = wanmeter::host::DescribeSaveObstacle(path);
    if (report.obstacle.empty()) {
      report.obstacle = wanmeter::host::DescribeSaveObstacle(data_directory + "/" +
                                                             wanmeter::host::kHistoryFileName);
    }
  } else if (answer == FlushAnswer::kNone && report.no_handshake.empty()) {
    // A tray that holds the files but did not answer (stopped, or hung) is
    // no tray that is missing.
    report.silent_tray = wanmeter::host::TrayHolder(data_directory);
  }
  if (report.tray_could_not_save) {
    // The file lacks what the tray counted: no figures that a script could
    // take for the day's.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) report.saved_at = st.st_mtime;
    std::fprintf(stderr, "wanmeter: %s\n", wanmeter::host::TodaySource(report).c_str());
    return 1;
  }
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
  const SYSTEMTIME day = wanmeter::host::LocalDay();
  report.day = {wanmeter::host::ToDayNumber({day.wYear, day.wMonth, day.wDay}), totals.bytes_received,
                totals.bytes_sent};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) report.saved_at = st.st_mtime;
  // The JSON is the page's /api/today, byte for byte.
  std::fputs(format == wanmeter::host::OutputFormat::kJson
                 ? wanmeter::host::RenderTodayJson(wanmeter::host::LocalDay(), totals).c_str()
                 : wanmeter::host::RenderToday(report, units).c_str(),
             stdout);
  // Whether these are live figures goes to stderr, so that what is above
  // stays what a script reads.
  std::fprintf(stderr, "wanmeter: %s\n", wanmeter::host::TodaySource(report).c_str());
  return 0;
}

#ifndef _WIN32
// Becomes the program `name` beside this one, with the same arguments.
//
// The page's server links cpp-httplib and through it TLS, compression and
// the shared C++ runtime; were they part of this program, every view would
// load them at its start, which took four times a view's own work. So ui is
// a program of its own, built from this file with them; chart and metrics
// only read and render, and run here. And a tray keeps its program mapped all day, this one with every
// view and its libraries: the tray is a small program of its own too.
int BecomeProgram(const char* name, char** argv) {
  std::string path = name;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    path = std::string(self, static_cast<std::size_t>(n));
    path.erase(path.rfind('/') + 1);
    path += name;
  }
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "wanmeter: cannot start %s: %s\n", EscapeForDisplay(path).c_str(),
               std::strerror(errno));
  return 1;
}
#endif

// The recorded days of the data files, read read-only; false after saying
// why when a file is damaged or unreadable. `*partial` tells, after saying
// which, that the history holds days that the meter does not read.
bool ReadDays(const std::string& data_directory, std::vector<DayUsageRecord>* history,
              std::optional<DayUsageRecord>* today_file, bool* partial) {
  wanmeter::host::SayWaitingRepair(data_directory);
  std::string error, unread;
  const bool read = wanmeter::host::ReadRecordedDays(data_directory, history, today_file, &error, &unread);
  if (!read) std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
  *partial = !unread.empty();
  if (*partial) std::fprintf(stderr, "wanmeter: %s\n", unread.c_str());
  return read;
}

}  // namespace

namespace {

using wanmeter::host::DayNumber;
using wanmeter::host::OutputFormat;

// What the command line asked for, after parsing.
struct Request {
  std::string module_path;
  std::string config_path;
  bool json = false, csv = false, si = false, bytes = false;
  std::optional<std::int64_t> cycle_start_day;
  std::optional<std::string> quota;
  std::optional<double> warn_at;
  std::optional<std::string> direction;
  std::string from, to;
  std::uint32_t count = 0;
  std::uint32_t top = 10;
  bool check = false;
  bool quiet = false;
  std::string inspect_file;
  wanmeter::host::UiOptions ui;
  std::string chart_out;
  int chart_days = 90;
};

// The settings: the defaults, then the settings file, then the options.
// Returns 0, or the exit status after saying what is wrong.
int ResolveSettings(const Request& request, const std::string& data_directory,
                    wanmeter::host::Settings* settings, wanmeter::host::SettingsSource* source) {
  using namespace wanmeter::host;
  const bool named = !request.config_path.empty();
  std::string settings_directory = data_directory, error;
  if (!named && !SettingsDirectory(request.module_path, &settings_directory, &error)) {
    std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
    return 1;
  }
  source->path = named ? request.config_path : settings_directory + "/" + kSettingsFileName;
  source->data_directory = data_directory;
  if (!LoadSettings(source->path, !named, settings, &error)) {
    std::fprintf(stderr, "wanmeter: %s\n", EscapeForDisplay(error).c_str());
    return 1;
  }
  struct stat st;
  source->found = ::stat(source->path.c_str(), &st) == 0;
  bool ok = true;
  if (request.cycle_start_day) ok = SetCycleStartDay(*request.cycle_start_day, &settings->plan, &error);
  if (ok && request.quota) ok = SetQuota(*request.quota, &settings->plan, &error);
  if (ok && request.warn_at) ok = SetWarnAt(*request.warn_at, &settings->plan, &error);
  if (ok && request.direction) ok = SetDirection(*request.direction, &settings->plan, &error);
  if (!ok) {
    // The option's name is the key's, with dashes.
    for (char& c : error) {
      if (c == ' ') break;
      if (c == '_') c = '-';
    }
    return UsageError("--" + error);
  }
  if (request.si) settings->units = UnitStyle::kSi;
  if (request.bytes) settings->units = UnitStyle::kBytes;
  return 0;
}

int RunPlanView(const std::string& view, const Request& request, const std::string& data_directory,
                const SYSTEMTIME& from, const SYSTEMTIME& to) {
  using namespace wanmeter::host;
  const OutputFormat format = request.json  ? OutputFormat::kJson
                              : request.csv ? OutputFormat::kCsv
                                            : OutputFormat::kText;
  Settings settings;
  SettingsSource source;
  if (int status = ResolveSettings(request, data_directory, &settings, &source); status != 0) return status;
  std::vector<DayUsageRecord> history;
  std::optional<DayUsageRecord> today_file;
  bool partial = false;
  if (!ReadDays(data_directory, &history, &today_file, &partial)) return 1;
  const SYSTEMTIME now = LocalDay();
  if (const std::string note = LaterDaysNote(history, today_file, now); !note.empty()) {
    std::fprintf(stderr, "wanmeter: %s\n", note.c_str());
  }
  if (view == "plan" && request.check) {
    const DayNumber today = ToDayNumber({now.wYear, now.wMonth, now.wDay});
    const PlanStatus plan = ComputePlan(CollectDays(history, today_file), today, settings.plan);
    if (plan.level == PlanStatus::kNoQuota) {
      return UsageError("plan --check needs a quota: give --quota SIZE, or quota in the [plan] section of " +
                        source.path);
    }
    std::fputs(format == OutputFormat::kJson ? RenderPlan(plan, today, settings, source, format).c_str()
                                             : CheckMessage(plan, settings).c_str(),
               stdout);
    return CheckStatus(plan);
  }
  ViewQuery query;
  query.from = from;
  query.to = to;
  query.count = request.count;
  query.top = request.top;
  const std::string out =
      RenderView(view, format, query, std::move(history), today_file, now, settings, source);
  std::fputs(out.c_str(), stdout);
  // The list of days lacks those it could not read, which it said.
  return partial && view == "history" ? 1 : 0;
}

// The parser's "Could not convert: NAME = VALUE" in the words of the other
// messages: what the option takes, and what it was given.
std::string ConversionMessage(const std::string& what) {
  const std::string prefix = "Could not convert: ";
  const std::string::size_type equals = what.find(" = ");
  if (what.compare(0, prefix.size(), prefix) != 0 || equals == std::string::npos) return what;
  const std::string name = what.substr(prefix.size(), equals - prefix.size());
  const std::string value = what.substr(equals + 3);
  std::string takes = "takes a number";
  if (name == "N" || name == "--count") takes = "is a whole number from 0";
  if (name == "--cycle-start-day") takes = "is a day of the month from 1 to 31";
  if (name == "--warn-at") takes = "is a percent of the quota above 0 and at most 100";
  return (name == "N" ? std::string("top's N") : name) + " " + takes + ", not " + value;
}

// Parses the command line into `request` and `*view_out`: an exit status
// when the program ends here (help, a usage error), or -1 to go on. The
// parser is gone once it returns, so a tray that runs all day keeps none
// of it.
int ParseCommandLine(int argc, char** argv, Request& request, std::string* view_out) {
  CLI::App app{
      "wanmeter: the mobile-broadband meter's host. With no command it shows the summary of today,\n"
      "yesterday and the current billing cycle."};
  app.name("wanmeter");
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", kVersion);
  app.footer(kSynopsis);
  app.require_subcommand(0, 1);
  // Options may come anywhere: what a command does not know goes to the
  // program's, and what neither knows is named below.
  app.allow_extras();
#ifdef _WIN32
  app.add_option("--module", request.module_path,
                 "The module file (default: wanmeter.dll beside this program)");
#else
  app.add_option(
      "--module", request.module_path,
      "The module file (default: ../lib/wanmeter/wanmeter.so from this program, else wanmeter.so beside it)");
#endif
  app.add_option("--config", request.config_path,
                 "The settings file (default: wanmeter.toml in the settings folder; man wanmeter)");
  CLI::Option* json = app.add_flag("--json", request.json, "Print JSON (bytes, dates YYYY-MM-DD)");
  CLI::Option* csv = app.add_flag("--csv", request.csv, "Print a table as CSV");
  json->excludes(csv);
  CLI::Option* si = app.add_flag("--si", request.si, "Show sizes in SI units (kB, MB, GB)");
  CLI::Option* bytes = app.add_flag("--bytes", request.bytes, "Show sizes as numbers of bytes");
  si->excludes(bytes);
  app.add_option("--cycle-start-day", request.cycle_start_day,
                 "The day of the month the plan renews on, 1-31");
  app.add_option("--quota", request.quota, "The plan's quota, such as \"10 GiB\", \"500 MB\" or \"1.5 TB\"");
  app.add_option("--warn-at", request.warn_at, "The warning level in percent of the quota (default 80)");
  app.add_option("--direction", request.direction, "Which traffic counts: both, received or sent");

  auto command = [&](const char* name, const char* about) {
    CLI::App* sub = app.add_subcommand(name, about);
    sub->fallthrough();
    sub->footer(kSynopsis);
    return sub;
  };
  CLI::App* tray = command("tray", "Meter until a stop signal, printing today's totals");
  tray->add_flag("--quiet", request.quiet,
                 "Print no line for each cycle: only what is metered, connection changes, warnings and "
                 "the totals at the stop");
  command("today", "Ask the tray to flush and print today's totals");
  CLI::App* history = command("history", "List the recorded days");
  history->add_option("--from", request.from, "The first day, YYYY-MM-DD");
  history->add_option("--to", request.to, "The last day, YYYY-MM-DD");
  CLI::App* cycles = command("cycles", "One row per billing cycle, newest first");
  cycles->add_option("--count", request.count, "At most this many cycles");
  CLI::App* months = command("months", "One row per calendar month, newest first");
  months->add_option("--count", request.count, "At most this many months");
  CLI::App* top = command("top", "The busiest days");
  top->add_option("N", request.top, "How many days (default 10)");
  CLI::App* plan = command("plan", "The quota's status: used, budget, projection");
  plan->add_flag("--check", request.check,
                 "Exit 0 below the warning level, 3 at or over it, 4 at or over the quota");
  CLI::App* inspect = command("inspect", "Show the header, checksum and records of a data file");
  inspect->add_option("FILE", request.inspect_file, "The data file")->required();
  command("repair", "Merge the days of damaged files kept aside into the history");
  command("interfaces",
          "Every adapter the meter sees and why it is metered or not; exit 1 when the "
          "settings file's keywords are bad");
  CLI::App* ui =
      command("ui", "Serve the meter's page, its JSON API and metrics to a browser on this machine");
  ui->add_option("--listen", request.ui.listen,
                 "The address to listen on (default 127.0.0.1; another is reachable from other machines)");
  ui->add_option("--port", request.ui.port, "The port (default 8329; 0 picks a free one)")
      ->check(CLI::Range(0, 65535));
  CLI::App* chart = command("chart", "Write the bar chart of the last days as an SVG file");
  chart->add_option("--out", request.chart_out, "The SVG file to write")->required();
  chart->add_option("--days", request.chart_days, "How many days, up to today (default 90)")
      ->check(CLI::Range(1, wanmeter::host::kMaxChartDays));
  command("metrics", "Print the figures in the Prometheus text format, for a textfile collector");

  // The tray program reads its --quiet itself, in this one form.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--quiet=", 8) == 0)
      return UsageError("--quiet takes no value, not " + std::string(argv[i]));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ConversionError& e) {
    return UsageError(ConversionMessage(e.what()));
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());
  }
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  const std::string view = chosen.empty() ? "" : chosen.front()->get_name();
  const std::vector<std::string> extras = app.remaining(true);
  if (!extras.empty()) {
    const std::string& extra = extras.front();
    if (view.empty() && extra[0] != '-') {
      return UsageError(extra +
                        " is not a command; the commands are tray, today, history, cycles, months, top, "
                        "plan, inspect, repair, interfaces, ui, chart and metrics");
    }
    if (extra == "--quiet")
      return UsageError("--quiet is the tray's; it goes after the command: wanmeter tray --quiet");
    return UsageError((view.empty() ? std::string("wanmeter") : view) +
                      " takes the options that its --help lists, not " + extra);
  }
  if (request.csv && (view.empty() || view == "plan" || view == "today" || view == "interfaces" ||
                      view == "ui" || view == "chart" || view == "metrics")) {
    return UsageError("--csv is for the tables: history, cycles, months and top");
  }
  if ((request.json || request.csv) && (view == "tray" || view == "inspect" || view == "repair")) {
    return UsageError(std::string(request.json ? "--json" : "--csv") + " is for the views: " +
                      (request.json ? "the summary, today, history, cycles, months, top, plan and interfaces"
                                    : "history, cycles, months and top"));
  }
  if (request.json && (view == "ui" || view == "chart" || view == "metrics")) {
    return UsageError(view + " has no --json; its output has a format of its own");
  }
  if (!request.config_path.empty() && view == "interfaces") {
    return UsageError(
        "interfaces shows the keywords the module reads, from wanmeter.toml beside it; --config is "
        "for the plan's views");
  }
  *view_out = view;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes as on Linux, lines ending in LF: the C library would
  // write CR LF in text mode, which the JSON, CSV and metrics formats do not
  // need and scripts shared between the systems would have to strip.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  Request request;
  request.module_path = wanmeter::host::DefaultModulePath();
  std::string view;
  if (int status = ParseCommandLine(argc, argv, request, &view); status >= 0) return status;

  SYSTEMTIME from = {}, to = {};
  from.wYear = 1601, from.wMonth = 1, from.wDay = 1;
  to.wYear = 30827, to.wMonth = 12, to.wDay = 31;
  for (auto [text, date] : {std::pair{&request.from, &from}, std::pair{&request.to, &to}}) {
    if (!text->empty() && !ParseDate(*text, date)) return UsageError("not a date (YYYY-MM-DD): " + *text);
  }
  if (!request.from.empty() && !request.to.empty() && request.from > request.to) {
    return UsageError("--from " + request.from + " is after --to " + request.to + "; no day lies between");
  }

#ifdef WANMETER_UI_PROGRAM
  if (view == "ui") return BecomeProgram(WANMETER_UI_PROGRAM, argv);
#endif
#ifdef WANMETER_TRAY_PROGRAM
  if (view == "tray") return BecomeProgram(WANMETER_TRAY_PROGRAM, argv);
#endif
#ifdef _WIN32
  // Both read the files with POSIX calls of their own.
  if (view == "inspect" || view == "repair") {
    std::fprintf(stderr, "wanmeter: %s is not available in the Windows build; run it on Linux\n",
                 view.c_str());
    return 1;
  }
#else
  if (view == "inspect") return wanmeter::host::Inspect(request.inspect_file);
#endif

  std::string data_directory, error;
  if (view != "tray" && view != "today" && view != "ui" && view != "metrics") {
    // These work on the files alone; no meter is made.
    if (!wanmeter::host::DataDirectory(request.module_path, &data_directory, &error)) {
      std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
      return 1;
    }
#ifndef _WIN32
    if (view == "repair") return wanmeter::host::Repair(data_directory);
#endif
    if (view == "interfaces") {
      std::string settings_directory;
      if (!wanmeter::host::SettingsDirectory(request.module_path, &settings_directory, &error)) {
        std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
        return 1;
      }
      return wanmeter::host::RunInterfacesCommand(settings_directory, request.json);
    }
    if (view == "chart") {
      wanmeter::host::Settings settings;
      wanmeter::host::SettingsSource source;
      if (int status = ResolveSettings(request, data_directory, &settings, &source); status != 0)
        return status;
      return wanmeter::host::RunChart(data_directory, settings, request.chart_out, request.chart_days);
    }
    return RunPlanView(view, request, data_directory, from, to);
  }
  wanmeter::host::Module module;
  if (!module.Load(request.module_path)) return 1;
  if (!wanmeter::host::DataDirectory(request.module_path, &data_directory, &error)) {
    std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
    return 1;
  }
  if (view == "tray") {
    wanmeter::host::TrayOptions options;
    options.quiet = request.quiet;
    if (!wanmeter::host::SettingsDirectory(request.module_path, &options.settings_directory, &error)) {
      std::fprintf(stderr, "wanmeter: %s\n", error.c_str());
      return 1;
    }
    return wanmeter::host::RunTray(module, data_directory, options);
  }
  wanmeter::host::Settings settings;
  wanmeter::host::SettingsSource source;
  if (int status = ResolveSettings(request, data_directory, &settings, &source); status != 0) return status;
  if (view == "metrics") return wanmeter::host::RunMetrics(module.create_ui, data_directory, settings);
#ifndef WANMETER_UI_PROGRAM
  if (view == "ui")
    return wanmeter::host::RunUi(module.create_ui, data_directory, settings, source, request.ui);
#endif
  return RunToday(module, data_directory, settings.units,
                  request.json ? OutputFormat::kJson : OutputFormat::kText);
}
