#include "host/tray/save_watch.h"

#include <cstring>
#include <ctime>
#include <utility>

#include "host/common/format.h"
#include "host/common/native.h"
#include "store/compare_day.h"
#include "store/data_file.h"

namespace wanmeter::host {

SaveWatch::SaveWatch(std::string today_path, Clock::duration limit)
    : path_(std::move(today_path)), wide_path_(FromUtf8(path_)), limit_(limit) {}

void SaveWatch::Report(const UsageTotals& totals, const SYSTEMTIME& day) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The same figures again say nothing new of the file: a meter without
  // traffic reports them each cycle, and the file is not read for them.
  const bool same = reported_ && totals.bytes_received == totals_.bytes_received &&
                    totals.bytes_sent == totals_.bytes_sent && CompareDay(day, day_) == 0;
  totals_ = totals;
  day_ = day;
  reported_ = true;
  fresh_ = fresh_ || !same;
}

namespace {

// Whether `now`, a look at the file, shows it rewritten in place since
// `in_step`, the look before a read that found it holding the figures then
// reported, and so recently that the rewrite is the save of the cycle that
// reports: the same file, the same size, a later change less than the
// settle time before the look. The file system dates changes with its
// coarse clock, which never runs ahead of the time the look takes.
bool RewrittenJustNow(const FileStamp& in_step, const FileStamp& now) {
  return now.exists && in_step.exists && now.identity == in_step.identity && now.size == in_step.size &&
         now.changed_ns > in_step.changed_ns && now.taken_ns >= now.changed_ns &&
         now.taken_ns - now.changed_ns < kStampSettleNs;
}

}  // namespace

SaveWatch::Holds SaveWatch::FileHolds(const UsageTotals& totals, const SYSTEMTIME& day) {
  // Nothing counted, nothing to save: a meter without traffic writes no file.
  if (totals.bytes_received == 0 && totals.bytes_sent == 0) {
    in_step_known_ = false;
    return Holds::kYes;
  }
  const FileStamp stamp = StampFile(path_);
  const bool was_in_step = in_step_known_;
  in_step_known_ = false;
  if (was_in_step && RewrittenJustNow(in_step_, stamp)) {
    // The next look compares with this one: each save in place changes the
    // file's time again.
    in_step_ = stamp;
    in_step_known_ = true;
    return Holds::kYes;
  }
  const Holds holds = ReadHolds(totals, day);
  if (holds == Holds::kYes) {
    // Taken before the read: a save between the two shows as a change.
    in_step_ = stamp;
    in_step_known_ = true;
  }
  return holds;
}

SaveWatch::Holds SaveWatch::ReadHolds(const UsageTotals& totals, const SYSTEMTIME& day) {
  // One attempt: a writer holding the file is the meter's own save, and the
  // next look sees what it wrote.
  const std::uint8_t* payload = nullptr;
  std::uint32_t length = 0;
  const platform::Status status =
      ReadDataFileInto(files_.env(), wide_path_.c_str(), image_, sizeof image_, &payload, &length);
  DayUsageRecord stored;
  if (status.ok()) {
    const std::size_t count = LeadingRecordCount(payload, length);
    if (count == 0) return Holds::kNo;
    // The meter takes the last record of the leading run.
    std::memcpy(&stored, payload + (count - 1) * sizeof stored, sizeof stored);
  } else if (status.code() == platform::kErrorInsufficientBuffer) {
    DataFileRead read = ReadDataFileReadOnly(files_, path_, 1);
    if (read.held) return Holds::kCannotTell;
    if (read.state != DataFileRead::kSound || read.records.empty()) return Holds::kNo;
    stored = read.records.back();
  } else {
    return status.IsBusy() ? Holds::kCannotTell : Holds::kNo;
  }
  // The meter may have saved a later cycle than the one reported.
  return CompareDay(stored.date, day) == 0 && stored.bytes_received >= totals.bytes_received &&
                 stored.bytes_sent >= totals.bytes_sent
             ? Holds::kYes
             : Holds::kNo;
}

std::string SaveWatch::Check(Clock::time_point now) {
  UsageTotals totals;
  SYSTEMTIME day;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!reported_ || (!fresh_ && !lagging_)) return "";
    // New figures soon after a look that found the file in step wait for a
    // later report; the lag that could begin meanwhile is still seen within
    // the limit and a half.
    if (!lagging_ && looked_ && now >= last_look_ && now - last_look_ < limit_ / 2) return "";
    fresh_ = false;
    totals = totals_;
    day = day_;
  }
  switch (FileHolds(totals, day)) {
    case Holds::kCannotTell: return "";
    case Holds::kYes: {
      // Only a read counts as a look; zero totals need none.
      looked_ = totals.bytes_received != 0 || totals.bytes_sent != 0;
      last_look_ = now;
      const bool was_told = told_;
      lagging_ = told_ = false;
      if (!was_told) return "";
      return "today's figures are saved in " + EscapeForDisplay(path_) + " again";
    }
    case Holds::kNo: break;
  }
  if (!lagging_) {
    lagging_ = true;
    lagging_since_ = now;
  }
  if (told_ || now - lagging_since_ < limit_) return "";
  told_ = true;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lagging_since_).count();
  std::string obstacle = DescribeSaveObstacle(path_);
  if (obstacle.empty()) obstacle = "what stands in the way cannot be told from here";
  return "today's figures have not reached " + EscapeForDisplay(path_) + " for " + std::to_string(seconds) +
         " s: " + obstacle;
}

}  // namespace wanmeter::host
