#include "host/cli/command_line.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/common/data_files.h"
#include "host/common/file_system.h"
#include "host/common/format.h"
#include "host/common/system.h"
#include "host/report/chart.h"

namespace wanmeter::host {
namespace {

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
    "       wanmeter [--module PATH] adjust --used SIZE [--date YYYY-MM-DD] | --list [--json] | --remove YYYY-MM-DD\n"
    "       wanmeter [--module PATH] import --csv FILE | --vnstat DATABASE --interface NAME [--dry-run]\n"
    "       wanmeter [--module PATH] interfaces [--json]\n"
    "       wanmeter [--module PATH] ui [--listen ADDRESS] [--port N]\n"
    "       wanmeter [--module PATH] chart [--kind days|cycle] --out FILE.svg [--days N]\n"
    "       wanmeter [--module PATH] metrics\n"
    "       wanmeter [--module PATH] push --once\n"
    "Options may come anywhere; each command's --help lists its own.\n";

// A usage error: what is wrong, then where to look; status 2.
Parsed UsageError(const std::string& what) {
  Parsed parsed;
  parsed.status = 2;
  parsed.err = "wanmeter: " + EscapeForDisplay(what) +
               "\nusage: wanmeter [OPTIONS] [COMMAND] [COMMAND OPTIONS]; wanmeter --help lists them\n";
  return parsed;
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

// "a, b and c" of the commands' names.
std::string CommandList(std::span<const Command> commands) {
  std::vector<std::string> names;
  for (const Command& command : commands) {
    if (*command.name != 0) names.push_back(command.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return list;
}

// What is wrong with the output's options for `command`; empty when none.
std::string FormatMisuse(const Command& command, const Request& request) {
  const std::string name = command.name;
  const bool has_output = (command.flags & (kJson | kOwnFormat)) != 0;
  if (request.csv && (command.flags & kCsv) == 0 && has_output) {
    return "--csv is for the tables: history, cycles, months and top";
  }
  if ((request.json && (command.flags & kJson) == 0 && !has_output) ||
      (request.csv && (command.flags & kCsv) == 0)) {
    return std::string(request.json ? "--json" : "--csv") + " is for the views: " +
           (request.json ? "the summary, today, history, cycles, months, top, plan and interfaces"
                         : "history, cycles, months and top");
  }
  if (request.json && (command.flags & kJson) == 0) {
    return name + " has no --json; its output has a format of its own";
  }
  return "";
}

// The settings: the defaults, then the settings file, then the options.
// Returns 0, or the exit status after saying what is wrong.
int ResolveSettings(const Request& request, const std::string& data_directory,
                    const std::string& settings_directory, bool plan_optional, Settings* settings,
                    SettingsSource* source) {
  const bool named = !request.config_path.empty();
  source->path = named ? request.config_path : JoinPath(settings_directory, kSettingsFileName);
  source->data_directory = data_directory;
  if (const Result<> loaded = LoadSettings(source->path, !named, settings); !loaded) {
    if (!plan_optional) {
      std::fprintf(stderr, "wanmeter: %s\n", EscapeForDisplay(loaded.error()).c_str());
      return 1;
    }
    std::fprintf(stderr, "wanmeter: %s; the settings file is ignored, which this command does not need\n",
                 EscapeForDisplay(loaded.error()).c_str());
    *settings = Settings{};
    settings->plan_ignored = true;
  }
  struct stat st;
  source->found = ::stat(source->path.c_str(), &st) == 0;
  Result<> set;
  if (request.cycle_start_day) set = SetCycleStartDay(*request.cycle_start_day, &settings->plan);
  if (set && request.quota) set = SetQuota(*request.quota, &settings->plan);
  if (set && request.warn_at) set = SetWarnAt(*request.warn_at, &settings->plan);
  if (set && request.direction) set = SetDirection(*request.direction, &settings->plan);
  if (!set) {
    // The option's name is the key's, with dashes.
    std::string error = set.error();
    for (char& c : error) {
      if (c == ' ') break;
      if (c == '_') c = '-';
    }
    return SayUsageError("--" + error);
  }
  if (request.si) settings->units = UnitStyle::kSi;
  if (request.bytes) settings->units = UnitStyle::kBytes;
  return 0;
}

// Whether one of the arguments is `name` itself.
bool IsNamed(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

int SayUsageError(const std::string& what) {
  const Parsed usage = UsageError(what);
  std::fputs(usage.err.c_str(), stderr);
  return usage.status;
}

void TrayCommandOptions(CLI::App& command, Request& request) {
  command.add_flag("--quiet", request.quiet,
                   "Print no line for each cycle: only what is metered, connection changes, warnings and "
                   "the totals at the stop");
}

void PushCommandOptions(CLI::App& command, Request& request) {
  command.add_flag("--once", request.push_once,
                   "Push once, now: the figures of now and what the offline queue holds ([fleet] in the "
                   "settings file; the tray pushes at its interval)");
}

Parsed ParseCommandLine(int argc, char** argv, std::span<const Command> commands, Request& request) {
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
  app.add_option("--module", request.module_path, kModuleOptionHelp);
  app.add_option("--config", request.config_path, "The settings file (default: wanmeter.toml in the settings folder; man wanmeter)");
  CLI::Option* json = app.add_flag("--json", request.json, "Print JSON (bytes, dates YYYY-MM-DD)");
  CLI::Option* csv = app.add_flag("--csv", request.csv, "Print a table as CSV");
  json->excludes(csv);
  CLI::Option* si = app.add_flag("--si", request.si, "Show sizes in SI units (kB, MB, GB)");
  CLI::Option* bytes = app.add_flag("--bytes", request.bytes, "Show sizes as numbers of bytes");
  si->excludes(bytes);
  app.add_option("--cycle-start-day", request.cycle_start_day, "The day of the month the plan renews on, 1-31");
  app.add_option("--quota", request.quota, "The plan's quota, such as \"10 GiB\", \"500 MB\" or \"1.5 TB\"");
  app.add_option("--warn-at", request.warn_at, "The warning level in percent of the quota (default 80)");
  app.add_option("--direction", request.direction, "Which traffic counts: both, received or sent");
  const Command* none = nullptr;
  for (const Command& command : commands) {
    if (*command.name == 0) {
      none = &command;
      continue;
    }
    CLI::App* sub = app.add_subcommand(command.name, command.about);
    sub->fallthrough();
    sub->footer(kSynopsis);
    // Only a command named on the line can be chosen, so only its options
    // are made: making every command's took a view's start more than the
    // view's own work.
    if (command.options != nullptr && IsNamed(argc, argv, command.name)) command.options(*sub, request);
  }

  // A flag takes no value, which the parser would read as true or false.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--quiet=", 8) == 0) {
      return UsageError("--quiet takes no value, not " + std::string(argv[i]));
    }
  }
  std::ostringstream out, err;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    Parsed parsed;
    parsed.status = app.exit(e, out, err);
    parsed.out = out.str(), parsed.err = err.str();
    return parsed;
  } catch (const CLI::CallForAllHelp& e) {
    Parsed parsed;
    parsed.status = app.exit(e, out, err);
    parsed.out = out.str(), parsed.err = err.str();
    return parsed;
  } catch (const CLI::CallForVersion& e) {
    Parsed parsed;
    parsed.status = app.exit(e, out, err);
    parsed.out = out.str(), parsed.err = err.str();
    return parsed;
  } catch (const CLI::ConversionError& e) {
    return UsageError(ConversionMessage(e.what()));
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());
  }
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  const std::string name = chosen.empty() ? "" : chosen.front()->get_name();
  const Command* command = none;
  for (const Command& each : commands) {
    if (!chosen.empty() && name == each.name) command = &each;
  }
  const std::vector<std::string> extras = app.remaining(true);
  if (!extras.empty()) {
    const std::string& extra = extras.front();
    if (name.empty() && extra[0] != '-') {
      return UsageError(extra + " is not a command; the commands are " + CommandList(commands));
    }
    if (extra == "--quiet") {
      return UsageError("--quiet is the tray's; it goes after the command: wanmeter tray --quiet");
    }
    return UsageError((name.empty() ? std::string("wanmeter") : name) +
                      " takes the options that its --help lists, not " + extra);
  }
  if (command == nullptr) return UsageError("a command is needed; the commands are " + CommandList(commands));
  if (const std::string misuse = FormatMisuse(*command, request); !misuse.empty()) return UsageError(misuse);
  if (!request.config_path.empty() && (command->flags & kNoConfig) != 0) {
    return UsageError(std::string(command->name) +
                      " shows the keywords the module reads, from wanmeter.toml beside it; --config is "
                      "for the plan's views");
  }
  for (auto [text, date] : {std::pair{&request.from, &request.from_day}, std::pair{&request.to, &request.to_day}}) {
    if (!text->empty() && !ParseDate(*text, date)) return UsageError("not a date (YYYY-MM-DD): " + *text);
  }
  if (!request.from.empty() && !request.to.empty() && request.from > request.to) {
    return UsageError("--from " + request.from + " is after --to " + request.to + "; no day lies between");
  }
  Parsed parsed;
  parsed.command = command;
  return parsed;
}

int RunCommand(const Command& command, const Request& request, char** argv) {
  if (command.program != nullptr) return BecomeProgram(command.program, argv);
  Invocation invocation{command, request, {}, nullptr, {}, {}, {}};
  Module module;
  if ((command.flags & kModule) != 0) {
    // The others work on the files alone; no meter is made.
    if (!module.Load(request.module_path)) return 1;
    invocation.module = &module;
  }
  if ((command.flags & (kFiles | kModule)) != 0) {
    Result<std::string> directory = DataDirectory(request.module_path);
    if (!directory) {
      std::fprintf(stderr, "wanmeter: %s\n", directory.error().c_str());
      return 1;
    }
    invocation.data_directory = std::move(directory).value();
    Result<std::string> settings_directory = SettingsDirectory(request.module_path);
    if (!settings_directory) {
      std::fprintf(stderr, "wanmeter: %s\n", settings_directory.error().c_str());
      return 1;
    }
    invocation.settings_directory = std::move(settings_directory).value();
  }
  if ((command.flags & kSettings) != 0) {
    if (int status = ResolveSettings(request, invocation.data_directory, invocation.settings_directory,
                                     (command.flags & kPlanOptional) != 0, &invocation.settings,
                                     &invocation.source);
        status != 0) {
      return status;
    }
  }
  return command.run(invocation);
}

}  // namespace wanmeter::host
