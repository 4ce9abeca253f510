#include "host/diagnose/repair.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/common/calendar.h"
#include "host/common/data_files.h"
#include "host/common/file_system.h"
#include "host/common/format.h"
#include "host/common/native.h"
#include "host/common/retry.h"
#include "host/diagnose/repair_scan.h"
#include "store/compare_day.h"
#include "store/data_file.h"
#include "store/usage_files.h"

namespace wanmeter::host {

namespace {

constexpr char kRecoveredMark[] = ".recovered-";
// A history that a tray saves between repair's read and its write is read
// and merged again, this many times at most.
constexpr int kMergeAttempts = 3;
// How many "-N" names a file kept aside or recovered may try.
constexpr int kMaxNameSuffix = 1000;

std::string Stamp(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u-%02u%02u%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
  return text;
}

bool EarlierDay(const DayUsageRecord& a, const DayUsageRecord& b) { return CompareDay(a.date, b.date) < 0; }

// The day of `date` as a number, which a plausible record's date is.
DayNumber DayOf(const SYSTEMTIME& date) { return ToDayNumber({date.wYear, date.wMonth, date.wDay}); }

// "2026-03-01 to 2026-03-04, 2026-03-09": the sorted days `days` with runs
// of consecutive days joined.
std::string DayRanges(std::vector<DayUsageRecord> days) {
  std::sort(days.begin(), days.end(), EarlierDay);
  std::string out;
  for (std::size_t i = 0; i < days.size();) {
    std::size_t j = i;
    while (j + 1 < days.size() && DayOf(days[j + 1].date) - DayOf(days[j].date) == 1) ++j;
    if (!out.empty()) out += ", ";
    out += FormatDate(days[i].date);
    if (j > i) out += " to " + FormatDate(days[j].date);
    i = j + 1;
  }
  return out;
}

// Renames `from` to `base` in `directory`, or to the next free name after it
// as the tray names the files it keeps aside, never over another file and
// with the sharing rule; the name it got in `*given`.
platform::Status RenameToFreeName(HostFiles& files, const std::string& directory, const std::string& from,
                                  const std::string& base, std::string* given) {
  const std::wstring source = FromUtf8(JoinPath(directory, from));
  const std::wstring stem = FromUtf8(JoinPath(directory, base));
  // Room for the stem, "-" and the largest suffix.
  std::vector<wchar_t> name(stem.size() + 16);
  const platform::Status moved =
      MoveToFreeName(files.env(), source.c_str(), stem.c_str(), name.data(), name.size());
  if (moved.ok()) {
    const std::string path = ToUtf8(name.data());
    *given = path.substr(directory.size() + 1);
  }
  return moved;
}

// How much of a file kept aside is read at a time: the file is scanned as it
// is read, never held whole.
constexpr std::size_t kScanPiece = 1 << 20;
// How many doubted figures of one file are named; the rest are counted.
constexpr std::size_t kDoubtsNamed = 10;

// A file kept aside, what repair found in it and what became of its days.
struct Source {
  std::string name;
  Result<> read;  // fails, saying why, when it could not be read
  bool checksum_holds = false;
  std::uint64_t records = 0;
  std::vector<DayUsageRecord> days;  // one per day
  std::vector<DoubtedFigure> doubted;
  std::string marked;  // the name it was given as recovered, once it has one
  int added = 0, held = 0, raised = 0, summed = 0;
};

// Scans the file kept aside at `path` into `source`, up to the format's
// bound, piece by piece, opened as every reader of the data files opens
// them: without blocking, with the sharing rule and only when it is a
// regular file. Fails, saying why, when it cannot be read.
Result<> ScanKeptFile(HostFiles& files, const std::string& path, const SYSTEMTIME& today, Source* source) {
  // The tray keeps a file aside by renaming it, never as a link: a link
  // there is refused as it stands rather than read through.
  if (const std::string kind = NonFileAt(path); !kind.empty()) return Error{"it is " + kind + ", not a file"};
  const std::wstring wide = FromUtf8(path);
  std::unique_ptr<platform::ReadableFile> file;
  const platform::Status opened = RetryWhileHeld([&] { return files.OpenForReading(wide.c_str(), &file); });
  if (!opened.ok()) {
    return Error{files.open_failure().empty() ? FailureText(opened) : files.open_failure()};
  }
  RecordScan scan(today);
  std::vector<std::uint8_t> piece(kScanPiece);
  std::uint64_t left = kMaxDataFileSize;
  while (left > 0) {
    std::uint32_t n = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, piece.size()));
    if (const platform::Status read = file->Read(piece.data(), want, &n); !read.ok()) {
      return Error{FailureText(read)};
    }
    if (n == 0) break;
    scan.Feed(piece.data(), n);
    left -= n;
  }
  file.reset();
  scan.Finish();
  source->checksum_holds = scan.checksum_holds();
  source->records = scan.record_count();
  source->days = scan.days();
  source->doubted = scan.doubted();
  return {};
}

// The damaged history file, which repair is about to replace, kept aside
// first as the tray would keep it, with the sharing rule, so that no meter
// is reading it at that moment. The name it got, or empty after saying why
// not.
std::string KeepHistoryAside(HostFiles& files, const std::string& directory) {
  const std::string path = JoinPath(directory, kHistoryFileName);
  const std::string stem = std::string(kHistoryFileName) + kDamagedMark + Stamp(LocalNow());
  std::string given;
  const platform::Status moved =
      RetryWhileHeld([&] { return RenameToFreeName(files, directory, kHistoryFileName, stem, &given); });
  if (moved.ok()) return given;
  std::fprintf(stderr, "wanmeter: cannot keep the damaged %s aside: %s\n", EscapeForDisplay(path).c_str(),
               moved.IsBusy() ? "a meter holds it" : FailureText(moved).c_str());
  return "";
}

// The names of the files kept aside as damaged in `directory`, sorted.
bool ListKeptFiles(const std::string& directory, std::vector<std::string>* names) {
  Result<std::vector<std::string>> listed = ListDamagedFiles(directory);
  if (listed) {
    *names = std::move(listed).value();
    return true;
  }
  std::fprintf(stderr, "wanmeter: %s\n", listed.error().c_str());
  return false;
}

// Merges the days of the sources marked recovered into `history`'s records.
// Fills each source's counts.
DayMerge MergeSources(std::vector<Source>* sources, std::vector<DayUsageRecord> history) {
  DayMerge merge(std::move(history));
  for (Source& source : *sources) {
    source.added = source.held = source.raised = source.summed = 0;
    if (source.marked.empty()) continue;
    for (const DayUsageRecord& day : source.days) {
      switch (merge.Merge(day)) {
        case DayMerge::kAdded: ++source.added; break;
        case DayMerge::kHeld: ++source.held; break;
        case DayMerge::kRaised: ++source.held, ++source.raised; break;
        case DayMerge::kSummed: ++source.held, ++source.summed; break;
      }
    }
  }
  return merge;
}

// Gives the sources marked recovered their names as kept aside back, after
// the history could not take their days; says so of any it cannot.
void UnmarkSources(HostFiles& files, const std::string& directory, std::vector<Source>* sources) {
  for (Source& source : *sources) {
    if (source.marked.empty()) continue;
    const std::wstring from = FromUtf8(JoinPath(directory, source.marked));
    const std::wstring to = FromUtf8(JoinPath(directory, source.name));
    if (const platform::Status moved = files.env().files->MoveAside(from.c_str(), to.c_str()); !moved.ok()) {
      std::fprintf(stderr,
                   "wanmeter: cannot name %s back %s: %s; its days are not in the history: rename it back "
                   "and run repair again\n",
                   EscapeForDisplay(source.marked).c_str(), EscapeForDisplay(source.name).c_str(),
                   FailureText(moved).c_str());
      continue;
    }
    source.marked.clear();
  }
}

// "2026-07-01 sent 16.0 EiB, ...": the doubted figures of a source, the
// first kDoubtsNamed of them.
std::string DoubtedText(const std::vector<DoubtedFigure>& doubted) {
  std::string out;
  for (std::size_t i = 0; i < doubted.size() && i < kDoubtsNamed; ++i) {
    if (i > 0) out += ", ";
    out += FormatDate(doubted[i].day) + (doubted[i].sent ? " sent " : " received ") +
           FormatBytes(doubted[i].bytes);
  }
  if (doubted.size() > kDoubtsNamed) out += " and " + std::to_string(doubted.size() - kDoubtsNamed) + " more";
  return out;
}

// Writes `days` as the history, retrying while a meter holds the file.
bool WriteHistory(HostFiles& files, const std::string& path, const std::vector<DayUsageRecord>& days) {
  std::vector<std::uint8_t> payload(days.size() * sizeof(DayUsageRecord));
  if (!payload.empty()) std::memcpy(payload.data(), days.data(), payload.size());
  const std::wstring wide = FromUtf8(path);
  const platform::Status saved = RetryWhileHeld([&] {
    return WriteDataFile(files.env(), wide.c_str(), payload.data(),
                         static_cast<std::uint32_t>(payload.size()), &kScrambleKey);
  });
  if (saved.ok()) return true;
  std::string why =
      saved.IsBusy() ? "a meter holds it; try again when it has let go" : DescribeSaveObstacle(path);
  if (why.empty()) why = "the save failed (error " + std::to_string(saved.code()) + ")";
  std::fprintf(stderr, "wanmeter: cannot write %s: %s\n", EscapeForDisplay(path).c_str(), why.c_str());
  return false;
}

}  // namespace

int Repair(const std::string& directory) {
  HostFiles files;
  const std::string history_path = JoinPath(directory, kHistoryFileName);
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
    source.read = ScanKeptFile(files, JoinPath(directory, name), today, &source);
    sources.push_back(std::move(source));
  }

  // Each file is marked before its days reach the history, so that no later
  // repair merges them again; one that cannot be marked waits for the next.
  for (Source& source : sources) {
    const std::string shown = EscapeForDisplay(source.name);
    if (!source.read) {
      std::fprintf(stderr, "wanmeter: cannot read %s: %s\n", shown.c_str(), source.read.error().c_str());
      status = 1;
      continue;
    }
    std::string base = source.name;
    base.replace(base.find(kDamagedMark), std::strlen(kDamagedMark), kRecoveredMark);
    if (const platform::Status moved = RenameToFreeName(files, directory, source.name, base, &source.marked);
        !moved.ok()) {
      std::fprintf(stderr, "wanmeter: cannot rename %s to %s: %s; its days wait for the next repair\n",
                   shown.c_str(), EscapeForDisplay(base).c_str(), FailureText(moved).c_str());
      source.marked.clear();
      status = 1;
    }
  }

  std::vector<DayUsageRecord> days;
  bool written = false;
  std::size_t dropped = 0;
  for (int attempt = 1;; ++attempt) {
    DayMerge merge = MergeSources(&sources, history.records);
    const bool changed = merge.changed();
    days = merge.TakeDays();
    dropped = days.size() > kMaxHistoryRecords ? days.size() - kMaxHistoryRecords : 0;
    days.erase(days.begin(), days.begin() + static_cast<std::ptrdiff_t>(dropped));
    if (!changed) break;
    // A tray that saved the history meanwhile would lose its day to this
    // write: read it again and, when it changed, merge afresh.
    DataFileRead again = ReadDataFileReadOnly(files, history_path);
    if (again.state == history.state && again.payload == history.payload) {
      if (!WriteHistory(files, history_path, days)) {
        UnmarkSources(files, directory, &sources);
        return 1;
      }
      written = true;
      break;
    }
    if (again.state == DataFileRead::kDamaged || again.state == DataFileRead::kUnreadable ||
        attempt >= kMergeAttempts) {
      std::fprintf(stderr, "wanmeter: %s changed while it was repaired; run repair again\n",
                   shown_history.c_str());
      UnmarkSources(files, directory, &sources);
      return 1;
    }
    history = std::move(again);
  }

  for (const Source& source : sources) {
    if (source.marked.empty()) continue;
    const std::string shown = EscapeForDisplay(source.name);
    if (source.records == 0) {
      std::printf("%s: no plausible record\n", shown.c_str());
    } else if (source.days.empty()) {
      std::printf("%s: %llu plausible record%s, none with a figure to take\n", shown.c_str(),
                  static_cast<unsigned long long>(source.records), source.records == 1 ? "" : "s");
    } else {
      std::printf("%s: %llu record%s of %zu day%s (%s): %d added, %d already held", shown.c_str(),
                  static_cast<unsigned long long>(source.records), source.records == 1 ? "" : "s",
                  source.days.size(), source.days.size() == 1 ? "" : "s", DayRanges(source.days).c_str(),
                  source.added, source.held);
      std::string of_them;
      if (source.raised > 0) of_them = std::to_string(source.raised) + " of them with larger figures taken";
      if (source.summed > 0) {
        of_them += (of_them.empty() ? "" : "; ") + std::to_string(source.summed) +
                   (of_them.empty() ? " of them" : "") + " counted apart from the history's and added to it";
      }
      if (!of_them.empty()) std::printf(" (%s)", of_them.c_str());
      std::printf("\n");
    }
    if (!source.doubted.empty()) {
      std::printf("  its checksum does not hold; doubted and not taken, as more than a 10 Gbit/s link carries "
                  "in a day: %s\n",
                  DoubtedText(source.doubted).c_str());
    }
    std::printf("  kept as %s\n", EscapeForDisplay(source.marked).c_str());
  }
  if (dropped > 0) {
    std::printf("%zu of the earliest days are left out: the history keeps the newest %zu\n", dropped,
                kMaxHistoryRecords);
  }
  const bool any_record =
      std::any_of(sources.begin(), sources.end(), [](const Source& s) { return !s.marked.empty() && !s.days.empty(); });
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
