#include "host/common/settings.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include <toml++/toml.h>

#include "host/common/file_system.h"
#include "host/common/settings_fleet.h"

namespace wanmeter::host {

const char* DirectionName(Direction direction) {
  switch (direction) {
    case Direction::kReceived: return "received";
    case Direction::kSent: return "sent";
    case Direction::kBoth: break;
  }
  return "both";
}


namespace {

struct Unit {
  const char* name;
  double factor;
};
constexpr Unit kUnits[] = {
    {"b", 1},
    {"kb", 1e3},
    {"mb", 1e6},
    {"gb", 1e9},
    {"tb", 1e12},
    {"pb", 1e15},
    {"kib", 1024.0},
    {"mib", 1048576.0},
    {"gib", 1073741824.0},
    {"tib", 1099511627776.0},
    {"pib", 1125899906842624.0},
};

constexpr char kAllowedKeys[] = "cycle_start_day, quota, warn_at, direction, units";
constexpr char kAllowedNotifyKeys[] = "enabled, levels, daily_budget, command";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The number of `text` when it is a number alone, without a unit; else "".
std::string BareNumber(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  std::size_t last = text.find_last_not_of(' ');
  if (first == std::string::npos) return "";
  const std::string number = text.substr(first, last - first + 1);
  bool digit = false;
  for (char c : number) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else if (c != '.') {
      return "";
    }
  }
  return digit ? number : "";
}

// A number of the file as it was written there.
std::string NumberText(const toml::node& value) {
  if (auto whole = value.value_exact<std::int64_t>()) return std::to_string(*whole);
  char text[64];
  std::snprintf(text, sizeof text, "%g", value.value_or(0.0));
  return text;
}

// What a size written without a unit is told: `what` is how it was given
// ("quota =" in the file, "--quota" on the command line).
std::string NoUnitMessage(const std::string& what, const std::string& number) {
  return what + " " + number + " has no unit: write \"" + number + " GiB\" (or MB, TB, ...), or \"" + number +
         " B\" if bytes are meant";
}

std::string Where(const std::string& path, const toml::source_region& source) {
  return path + ":" + std::to_string(source.begin.line);
}

// One key of the [notify] section into `notify`.
Result<> ReadNotifyKey(const std::string& key, const toml::node& value, NotifySettings* notify) {
  if (key == "enabled" || key == "daily_budget") {
    const std::optional<bool> flag = value.value_exact<bool>();
    if (!flag) return Error{key + " is true or false"};
    (key == "enabled" ? notify->enabled : notify->daily_budget) = *flag;
    return {};
  }
  if (key == "levels") {
    const toml::array* list = value.as_array();
    const char* const kWhat = "levels is a list of percents of the quota above 0 and at most 100, such as [50, 80, 95]";
    if (list == nullptr || list->empty()) return Error{kWhat};
    std::vector<double> levels;
    for (const toml::node& item : *list) {
      const std::optional<double> number = item.value<double>();
      if (!number || !(item.is_integer() || item.is_floating_point()) || !(*number > 0 && *number <= 100)) {
        return Error{kWhat};
      }
      levels.push_back(*number);
    }
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    notify->levels = std::move(levels);
    return {};
  }
  if (key == "command") {
    const toml::array* list = value.as_array();
    const char* const kWhat =
        "command is a program and its arguments as a list of strings, such as [\"/usr/local/bin/page-me\", "
        "\"--urgent\"]; it is run without a shell";
    if (list == nullptr || list->empty()) return Error{kWhat};
    std::vector<std::string> command;
    for (const toml::node& item : *list) {
      const std::optional<std::string> text = item.value_exact<std::string>();
      // A NUL would cut the argument short where the program is started.
      if (!text || text->find('\0') != std::string::npos) return Error{kWhat};
      command.push_back(*text);
    }
    if (command.front().empty()) return Error{kWhat};
    notify->command = std::move(command);
    return {};
  }
  return Error{"unknown key \"" + key + "\" in [notify]; the keys are " + kAllowedNotifyKeys};
}

}  // namespace

bool ParseSize(const std::string& text, std::uint64_t* bytes) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  std::size_t number_end = at;
  bool digits = false, point = false;
  while (number_end < text.size()) {
    const char c = text[number_end];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++number_end;
  }
  if (!digits) return false;
  const double value = std::strtod(text.substr(at, number_end - at).c_str(), nullptr);
  std::size_t unit_start = number_end;
  while (unit_start < text.size() && text[unit_start] == ' ') ++unit_start;
  std::size_t unit_end = text.size();
  while (unit_end > unit_start && text[unit_end - 1] == ' ') --unit_end;
  const std::string unit = Lower(text.substr(unit_start, unit_end - unit_start));
  double factor = 0;
  // A number alone is refused: "10" meant as 10 GiB would be a quota of
  // ten bytes, reached at once.
  if (unit.empty()) return false;
  for (const Unit& known : kUnits) {
    if (unit == known.name) factor = known.factor;
  }
  if (factor == 0) return false;
  // Rounded half up by hand (the value is not negative): std::round is the
  // only function of libm that the tray's program would call, and the tray
  // then need not map libm at all.
  const double exact = value * factor;
  if (!(exact < 18446744073709551616.0)) return false;
  std::uint64_t whole = static_cast<std::uint64_t>(exact);
  if (exact - static_cast<double>(whole) >= 0.5) ++whole;
  *bytes = whole;
  return true;
}

bool ParseDuration(const std::string& text, std::int64_t* seconds) {
  constexpr std::int64_t kMost = std::int64_t{1} << 40;
  std::int64_t total = 0;
  std::size_t at = 0;
  if (text.empty()) return false;
  while (at < text.size()) {
    std::int64_t number = 0;
    const std::size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && number < kMost) {
      number = number * 10 + (text[at++] - '0');
    }
    if (at == start || at == text.size() || number >= kMost) return false;
    std::int64_t unit = 0;
    switch (text[at++]) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      default: return false;
    }
    total += number * unit;
    if (total >= kMost) return false;
  }
  if (total <= 0) return false;
  *seconds = total;
  return true;
}

Result<std::uint64_t> ReadSize(const std::string& what, const std::string& text) {
  if (const std::string number = BareNumber(text); !number.empty()) return Error{NoUnitMessage(what, number)};
  std::uint64_t bytes = 0;
  if (!ParseSize(text, &bytes)) {
    return Error{what + " is a size with a unit such as \"10 GiB\", \"500 MB\" or \"1.5 TB\" (B, kB, MB, GB, "
                 "TB, PB, KiB, MiB, GiB, TiB, PiB), not \"" + text + "\""};
  }
  return bytes;
}

Result<> SetCycleStartDay(std::int64_t value, PlanSettings* plan) {
  if (value < 1 || value > 31) {
    return Error{"cycle_start_day is a day of the month from 1 to 31, not " + std::to_string(value)};
  }
  plan->cycle_start_day = static_cast<int>(value);
  return {};
}

Result<> SetQuota(const std::string& text, PlanSettings* plan) {
  std::uint64_t bytes = 0;
  if (const std::string number = BareNumber(text); !number.empty()) return Error{NoUnitMessage("quota", number)};
  if (!ParseSize(text, &bytes) || bytes == 0) {
    return Error{"quota is a size above 0 with a unit such as \"10 GiB\", \"500 MB\" or \"1.5 TB\" "
        "(B, kB, MB, GB, TB, PB, KiB, MiB, GiB, TiB, PiB), not \"" +
        text + "\""};
  }
  plan->quota = bytes;
  return {};
}

Result<> SetWarnAt(double value, PlanSettings* plan) {
  if (!(value > 0 && value <= 100)) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return Error{std::string("warn_at is a percent of the quota above 0 and at most 100, not ") + text};
  }
  plan->warn_at = value;
  return {};
}

Result<> SetDirection(const std::string& text, PlanSettings* plan) {
  if (text == "both") {
    plan->direction = Direction::kBoth;
  } else if (text == "received") {
    plan->direction = Direction::kReceived;
  } else if (text == "sent") {
    plan->direction = Direction::kSent;
  } else {
    return Error{"direction is both, received or sent, not \"" + text + "\""};
  }
  return {};
}

Result<> SetUnits(const std::string& text, UnitStyle* units) {
  if (text == "iec") {
    *units = UnitStyle::kIec;
  } else if (text == "si") {
    *units = UnitStyle::kSi;
  } else if (text == "bytes") {
    *units = UnitStyle::kBytes;
  } else {
    return Error{"units is iec, si or bytes, not \"" + text + "\""};
  }
  return {};
}

Result<> LoadSettings(const std::string& path, bool missing_is_default, Settings* settings) {
  const PathLook look = LookAtPath(path);
  if (look.kind == PathLook::kMissing && missing_is_default) return {};
  if (look.kind == PathLook::kMissing || look.kind == PathLook::kUnknown) {
    return Error{"cannot read the settings file " + path + ": " + look.why};
  }
  if (look.kind != PathLook::kFile) {
    return Error{"cannot read the settings file " + path + ": it is not a regular file"};
  }
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& failure) {
    return Error{Where(path, failure.source()) + ": " + std::string(failure.description())};
  }
  Settings read = *settings;
  for (auto&& [key, node] : table) {
    const std::string name(key.str());
    if (name == "interfaces") continue;  // the module's own section
    if (name == "notify" && node.is_table()) {
      for (auto&& [notify_key, value] : *node.as_table()) {
        if (Result<> checked = ReadNotifyKey(std::string(notify_key.str()), value, &read.notify); !checked) {
          return Error{Where(path, value.source()) + ": " + checked.error()};
        }
      }
      continue;
    }
    if (name == "fleet" && node.is_table()) {
      if (Result<> fleet = ReadFleetSection(path, *node.as_table(), &read.fleet); !fleet) return fleet;
      continue;
    }
    if (name != "plan" || !node.is_table()) {
      return Error{Where(path, node.source()) + ": unknown setting \"" + name +
               "\"; the file holds a [plan] section, a [notify] section, a [fleet] section (and the "
               "module's [interfaces])"};
    }
    for (auto&& [plan_key, value] : *node.as_table()) {
      const std::string setting(plan_key.str());
      Result<> checked;
      if (setting == "cycle_start_day") {
        if (auto number = value.value_exact<std::int64_t>()) {
          checked = SetCycleStartDay(*number, &read.plan);
        } else {
          checked = Error{"cycle_start_day is a whole number from 1 to 31"};
        }
      } else if (setting == "quota") {
        if (auto text = value.value_exact<std::string>()) {
          checked = SetQuota(*text, &read.plan);
        } else if (value.is_integer() || value.is_floating_point()) {
          checked = Error{NoUnitMessage("quota =", NumberText(value))};
        } else {
          checked = Error{"quota is a size with a unit such as \"10 GiB\", \"500 MB\" or \"1.5 TB\""};
        }
      } else if (setting == "warn_at") {
        if (auto number = value.value<double>();
            number && (value.is_integer() || value.is_floating_point())) {
          checked = SetWarnAt(*number, &read.plan);
        } else {
          checked = Error{"warn_at is a percent of the quota above 0 and at most 100"};
        }
      } else if (setting == "direction") {
        auto text = value.value_exact<std::string>();
        checked = text ? SetDirection(*text, &read.plan) : Error{"direction is both, received or sent"};
      } else if (setting == "units") {
        auto text = value.value_exact<std::string>();
        checked = text ? SetUnits(*text, &read.units) : Error{"units is iec, si or bytes"};
      } else {
        checked = Error{"unknown key \"" + setting + "\" in [plan]; the keys are " + kAllowedKeys};
      }
      if (!checked) return Error{Where(path, value.source()) + ": " + checked.error()};
    }
  }
  *settings = read;
  return {};
}

}  // namespace wanmeter::host
