// What the hosts ask of a meter: today's totals, a flush of the tray side,
// the recorded days, and the UI side's start and end.
#include <cstring>

#include "accounting/daily.h"
#include "accounting/sampling.h"
#include "meter/wanmeter.h"
#include "notify/notify_proc.h"
#include "store/compare_day.h"
#include "store/usage_files.h"

namespace wanmeter {

int CWanmeter::UiStart() {
  RequestSync();
  PrepareMetering(true);
  if (notifier_ != nullptr) AddObserver(notifier_, this);
  return 1;
}

int CWanmeter::UiStop() {
  if (notifier_ != nullptr) RemoveObserver(notifier_, this);
  return 1;
}

int CWanmeter::GetToday(UsageTotals* totals) {
  if (totals == nullptr) return 0;
  TrafficDelta delta = {};
  if (Sample(&delta) == 1) AccumulateDelta(&ledger_, false, delta);
  DayUsageRecord today = {};
  if (!CopyToday(&ledger_, &today, false).ok()) return 0;
  totals->bytes_received = today.bytes_received;
  totals->bytes_sent = today.bytes_sent;
  return 1;
}

int CWanmeter::RequestSync() {
  bool unsaved = false;
  if (sync_begin_ && sync_end_) {
    // Units of sync-end that answered requests which had given up waiting
    // would answer this one at once, before any cycle had saved its
    // figures; they are taken first, so that only an answer given after
    // this request is made ends the wait.
    while (platform::TakeWithin(*env_.sync, *sync_end_, 0)) {
    }
    // So are the words of failed saves that went with them.
    while (sync_failed_ && platform::TakeWithin(*env_.sync, *sync_failed_, 0)) {
    }
    sync_begin_->Release(1);
    // After a time-out the reload goes on as after an answer. The tray side
    // releases the word of a failed save before the answer it goes with.
    unsaved = platform::TakeWithin(*env_.sync, *sync_end_, kSyncWaitMs) &&
              sync_failed_ && platform::TakeWithin(*env_.sync, *sync_failed_, 0);
  }
  const bool reloaded = CopyToday(&ledger_, nullptr, true).ok();
  // The interface's answer: 1, or 0 for a reload that failed or a flush
  // the tray side could not save.
  return !unsaved && reloaded ? 1 : 0;
}

int CWanmeter::GetHistory(DayUsageRecord** records, std::uint32_t* count,
                          SYSTEMTIME from, SYSTEMTIME to) {
  if (records == nullptr || count == nullptr) return 0;
  *records = nullptr;
  *count = 0;
  HistoryList list(*env_.memory);
  if (!LoadHistory(&list, &store_).ok()) return 1;

  auto in_range = [&](const DayUsageRecord& r) {
    return CompareDay(from, r.date) != 1 && CompareDay(to, r.date) != -1;
  };
  std::uint32_t selected = 0;
  for (const DayUsageRecord& r : list) selected += in_range(r) ? 1 : 0;
  if (selected == 0) return 1;

  auto* out = static_cast<DayUsageRecord*>(
      env_.memory->Allocate(std::size_t{selected} * sizeof(DayUsageRecord)));
  if (out == nullptr) return 0;
  std::uint32_t n = 0;
  for (const DayUsageRecord& r : list) {
    if (in_range(r)) out[n++] = r;
  }
  *records = out;
  *count = n;
  return 1;
}

void CWanmeter::FreeBuffer(void* buffer) { env_.memory->Free(buffer); }

}  // namespace wanmeter
