#include "host/diagnose/repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "host/common/data_files.h"
#include "host/common/format.h"
#include "platform/linux/module_info.h"
#include "store/compare_day.h"
#include "store/data_file.h"
#include "store/usage_files.h"

namespace wanmeter::host {

namespace {

constexpr char kDamagedMark[] = ".damaged-";
constexpr char kRecoveredMark[] = ".recovered-";
// A history that a tray saves between repair's read and its write is read
// and merged again, this many times at most.
constexpr int kMergeAttempts = 3;
// How many "-N" names a file kept aside or recovered may try.
constexpr int kMaxNameSuffix = 1000;

std::uint32_t LoadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

SYSTEMTIME LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  SYSTEMTIME t{};
  t.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
  t.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
  t.wDay = static_cast<std::uint16_t>(local.tm_mday);
  t.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
  t.wHour = static_cast<std::uint16_t>(local.tm_hour);
  t.wMinute = static_cast<std::uint16_t>(local.tm_min);
  t.wSecond = static_cast<std::uint16_t>(local.tm_sec);
  return t;
}

std::string Stamp(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u-%02u%02u%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
  return text;
}

bool EarlierDay(const DayUsageRecord& a, const DayUsageRecord& b) { return CompareDay(a.date, b.date) < 0; }

// "2026-03-01 to 2026-03-04, 2026-03-09": the sorted days `days` with runs
// of consecutive days joined.
std::string DayRanges(std::vector<DayUsageRecord> days) {
  std::sort(days.begin(), days.end(), EarlierDay);
  auto next_day = [](SYSTEMTIME d) {
    if (d.wDay < DaysInMonth(d.wYear, d.wMonth)) {
      ++d.wDay;
    } else if (d.wMonth < 12) {
      d.wDay = 1, ++d.wMonth;
    } else {
      d.wDay = 1, d.wMonth = 1, ++d.wYear;
    }
    return d;
  };
  std::string out;
  for (std::size_t i = 0; i < days.size();) {
    std::size_t j = i;
    while (j + 1 < days.size() && CompareDay(next_day(days[j].date), days[j + 1].date) == 0) ++j;
    if (!out.empty()) out += ", ";
    out += FormatDate(days[i].date);
    if (j > i) out += " to " + FormatDate(days[j].date);
    i = j + 1;
  }
  return out;
}

// Why a move failed, in the system's words where it gave a number.
std::string WhyNotMoved(const platform::Status& status) {
  return status.native() != 0 ? std::strerror(status.native()) : status.ToString();
}

// Renames `from` to `base` in `directory`, or to the next free name after it
// as the tray names the files it keeps aside, never over another file and
// with the sharing rule; the name it got in `*given`.
platform::Status RenameToFreeName(HostFiles& files, const std::string& directory, const std::string& from,
                                  const std::string& base, std::string* given) {
  const std::wstring source = platform::linux_backend::FromUtf8(directory + "/" + from);
  const std::wstring stem = platform::linux_backend::FromUtf8(directory + "/" + base);
  // Room for the stem, "-" and the largest suffix.
  std::vector<wchar_t> name(stem.size() + 16);
  const platform::Status moved =
      MoveToFreeName(files.env(), source.c_str(), stem.c_str(), name.data(), name.size());
  if (moved.ok()) {
    const std::string path = platform::linux_backend::ToUtf8(name.data());
    *given = path.substr(directory.size() + 1);
  }
  return moved;
}

// A file kept aside, what repair found in it and what became of its days.
struct Source {
  std::string name;
  bool read = false;
  std::string why;  // when it could not be read
  std::vector<DayUsageRecord> records;
  std::vector<DayUsageRecord> days;  // one per distinct day
  int added = 0, held = 0, raised = 0;
};

// Reads the file kept aside at `path` whole, up to the format's bound,
// without blocking and only when it is a regular file.
bool ReadKeptFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "it is " + KindOfFile(st.st_mode) + ", not a file";
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(std::min<off_t>(st.st_size, kMaxDataFileSize));
  bytes->resize(size);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, bytes->data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes->resize(got);
  return true;
}

// The damaged history file, which repair is about to replace, kept aside
// first as the tray would keep it, with the sharing rule, so that no meter
// is reading it at that moment. The name it got, or empty after saying why
// not.
std::string KeepHistoryAside(HostFiles& files, const std::string& directory) {
  const std::string path = directory + "/" + kHistoryFileName;
  const std::string stem = std::string(kHistoryFileName) + kDamagedMark + Stamp(LocalNow());
  for (int attempt = 1;; ++attempt) {
    std::string given;
    const platform::Status moved = RenameToFreeName(files, directory, kHistoryFileName, stem, &given);
    if (moved.ok()) return given;
    if (!moved.IsBusy() || attempt >= kHeldFileAttempts) {
      std::fprintf(stderr, "wanmeter: cannot keep the damaged %s aside: %s\n", EscapeForDisplay(path).c_str(),
                   moved.IsBusy() ? "a meter holds it" : WhyNotMoved(moved).c_str());
      return "";
    }
    std::this_thread::sleep_for(kHeldFilePause);
  }
}

// The names of the files kept aside as damaged in `directory`, sorted.
bool ListKeptFiles(const std::string& directory, std::vector<std::string>* names) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    std::fprintf(stderr, "wanmeter: cannot list %s: %s\n", EscapeForDisplay(directory).c_str(),
                 std::strerror(errno));
    return false;
  }
  const std::string prefixes[] = {std::string(kHistoryFileName) + kDamagedMark,
                                  std::string(kTodayFileName) + kDamagedMark};
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    for (const std::string& prefix : prefixes) {
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) names->push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

// Merges the records of `sources` into `days` (the history's records):
// a day it lacks is added, a day it holds keeps the larger figure of each
// direction. Fills each source's counts. Returns whether `days` changed.
bool MergeSources(std::vector<Source>* sources, std::vector<DayUsageRecord>* days) {
  bool changed = false;
  for (Source& source : *sources) {
    source.days.clear();
    source.added = source.held = source.raised = 0;
    for (const DayUsageRecord& record : source.records) {
      const bool seen_here =
          std::any_of(source.days.begin(), source.days.end(),
                      [&](const DayUsageRecord& d) { return CompareDay(d.date, record.date) == 0; });
      if (!seen_here) source.days.push_back(record);
      auto held = std::find_if(days->begin(), days->end(),
                               [&](const DayUsageRecord& d) { return CompareDay(d.date, record.date) == 0; });
      if (held == days->end()) {
        days->push_back(record);
        ++source.added;
        changed = true;
        continue;
      }
      if (!seen_here) ++source.held;
      if (record.bytes_received > held->bytes_received || record.bytes_sent > held->bytes_sent) {
        held->bytes_received = std::max(held->bytes_received, record.bytes_received);
        held->bytes_sent = std::max(held->bytes_sent, record.bytes_sent);
        if (!seen_here) ++source.raised;
        changed = true;
      }
    }
  }
  return changed;
}

// Writes `days` as the history, retrying while a meter holds the file.
bool WriteHistory(HostFiles& files, const std::string& path, const std::vector<DayUsageRecord>& days) {
  std::vector<std::uint8_t> payload(days.size() * sizeof(DayUsageRecord));
  if (!payload.empty()) std::memcpy(payload.data(), days.data(), payload.size());
  const std::wstring wide = platform::linux_backend::FromUtf8(path);
  for (int attempt = 1;; ++attempt) {
    const platform::Status saved = WriteDataFile(files.env(), wide.c_str(), payload.data(),
                                                 static_cast<std::uint32_t>(payload.size()), &kScrambleKey);
    if (saved.ok()) return true;
    const bool held = saved.code() == platform::kErrorSharingViolation;
    if (held && attempt < kHeldFileAttempts) {
      std::this_thread::sleep_for(kHeldFilePause);
      continue;
    }
    std::string why = held ? "a meter holds it; try again when it has let go" : DescribeSaveObstacle(path);
    if (why.empty()) why = "the save failed (error " + std::to_string(saved.code()) + ")";
    std::fprintf(stderr, "wanmeter: cannot write %s: %s\n", EscapeForDisplay(path).c_str(), why.c_str());
    return false;
  }
}

}  // namespace

bool IsPlausibleRecord(const DayUsageRecord& record, const SYSTEMTIME& today) {
  const SYSTEMTIME& d = record.date;
  return record.size == kDayUsageRecordSize && d.wYear >= kFirstPlausibleYear && d.wMonth >= 1 &&
         d.wMonth <= 12 && d.wDay >= 1 && d.wDay <= DaysInMonth(d.wYear, d.wMonth) &&
         CompareDay(d, today) <= 0;
}

std::vector<DayUsageRecord> FindPlausibleRecords(const std::vector<std::uint8_t>& file,
                                                 const SYSTEMTIME& today) {
  std::vector<std::uint8_t> keys;
  if (file.size() > 44 && LoadU32(file.data() + 40) == 1) keys.push_back(file[44]);
  for (std::uint8_t key : {kScrambleKey, std::uint8_t{0}}) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  std::vector<DayUsageRecord> found;
  for (std::size_t at = kDataFileHeaderSize; at + sizeof(DayUsageRecord) <= file.size();
       at += sizeof(DayUsageRecord)) {
    for (std::uint8_t key : keys) {
      std::uint8_t slot[sizeof(DayUsageRecord)];
      for (std::size_t i = 0; i < sizeof slot; ++i) slot[i] = file[at + i] ^ key;
      DayUsageRecord record;
      std::memcpy(&record, slot, sizeof record);
      if (IsPlausibleRecord(record, today)) {
        found.push_back(record);
        break;
      }
    }
  }
  return found;
}

int Repair(const std::string& directory) {
  HostFiles files;
  const std::string history_path = directory + "/" + kHistoryFileName;
  const std::string shown_history = EscapeForDisplay(history_path);
  const SYSTEMTIME today = LocalNow();
  int status = 0;

  std::vector<std::string> names;
  if (!ListKeptFiles(directory, &names)) return 1;

  DataFileRead history = ReadDataFileReadOnly(files, history_path);
  if (history.state == DataFileRead::kUnreadable) {
    std::fprintf(stderr, "wanmeter: %s\n", DescribeBadFile(history_path, history).c_str());
    return 1;
  }
  if (history.state == DataFileRead::kDamaged) {
    // Written over, it would be lost: it goes aside and in among the rest.
    std::string kept = KeepHistoryAside(files, directory);
    if (kept.empty()) return 1;
    std::printf("%s is damaged (%s); kept aside as %s\n", shown_history.c_str(), history.why.c_str(),
                EscapeForDisplay(kept).c_str());
    names.push_back(kept);
    history = DataFileRead{};
  }
  if (names.empty()) {
    std::printf("nothing to recover: no damaged data file is kept in %s\n",
                EscapeForDisplay(directory).c_str());
    return 0;
  }

  std::vector<Source> sources;
  for (const std::string& name : names) {
    Source source;
    source.name = name;
    std::vector<std::uint8_t> bytes;
    source.read = ReadKeptFile(directory + "/" + name, &bytes, &source.why);
    if (source.read) source.records = FindPlausibleRecords(bytes, today);
    sources.push_back(std::move(source));
  }

  std::vector<Source> readable;
  for (const Source& source : sources) {
    if (source.read) readable.push_back(source);
  }
  std::vector<DayUsageRecord> days;
  bool written = false;
  std::size_t dropped = 0;
  for (int attempt = 1;; ++attempt) {
    days = history.records;
    const bool changed = MergeSources(&readable, &days);
    std::stable_sort(days.begin(), days.end(), EarlierDay);
    dropped = days.size() > kMaxHistoryRecords ? days.size() - kMaxHistoryRecords : 0;
    days.erase(days.begin(), days.begin() + static_cast<std::ptrdiff_t>(dropped));
    if (!changed) break;
    // A tray that saved the history meanwhile would lose its day to this
    // write: read it again and, when it changed, merge afresh.
    DataFileRead again = ReadDataFileReadOnly(files, history_path);
    if (again.state == history.state && again.payload == history.payload) {
      if (!WriteHistory(files, history_path, days)) return 1;
      written = true;
      break;
    }
    if (again.state == DataFileRead::kDamaged || again.state == DataFileRead::kUnreadable ||
        attempt >= kMergeAttempts) {
      std::fprintf(stderr, "wanmeter: %s changed while it was repaired; run repair again\n",
                   shown_history.c_str());
      return 1;
    }
    history = std::move(again);
  }

  for (const Source& source : sources) {
    const std::string shown = EscapeForDisplay(source.name);
    if (!source.read) {
      std::fprintf(stderr, "wanmeter: cannot read %s: %s\n", shown.c_str(), source.why.c_str());
      status = 1;
      continue;
    }
    const Source& merged = *std::find_if(readable.begin(), readable.end(),
                                         [&](const Source& s) { return s.name == source.name; });
    if (merged.records.empty()) {
      std::printf("%s: no plausible record\n", shown.c_str());
    } else {
      std::printf("%s: %zu record%s of %zu day%s (%s): %d added, %d already held", shown.c_str(),
                  merged.records.size(), merged.records.size() == 1 ? "" : "s", merged.days.size(),
                  merged.days.size() == 1 ? "" : "s", DayRanges(merged.days).c_str(), merged.added,
                  merged.held);
      if (merged.raised > 0) std::printf(" (%d of them with larger figures taken)", merged.raised);
      std::printf("\n");
    }
    // The days are in the history now (or it held them): the file is marked
    // so that the next repair passes it by.
    std::string base = source.name;
    base.replace(base.find(kDamagedMark), std::strlen(kDamagedMark), kRecoveredMark);
    std::string given;
    if (const platform::Status moved = RenameToFreeName(files, directory, source.name, base, &given);
        !moved.ok()) {
      std::fprintf(stderr, "wanmeter: cannot rename %s to %s: %s\n", shown.c_str(),
                   EscapeForDisplay(base).c_str(), WhyNotMoved(moved).c_str());
      status = 1;
      continue;
    }
    std::printf("  kept as %s\n", EscapeForDisplay(given).c_str());
  }
  if (dropped > 0) {
    std::printf("%zu of the earliest days are left out: the history keeps the newest %zu\n", dropped,
                kMaxHistoryRecords);
  }
  const bool any_record =
      std::any_of(readable.begin(), readable.end(), [](const Source& s) { return !s.records.empty(); });
  if (written) {
    std::printf("%s now holds %zu day%s\n", shown_history.c_str(), days.size(), days.size() == 1 ? "" : "s");
  } else if (any_record) {
    std::printf("%s is unchanged: it held every day recovered\n", shown_history.c_str());
  } else {
    std::printf("nothing was recovered; %s is unchanged\n", shown_history.c_str());
  }
  return status;
}

}  // namespace wanmeter::host
