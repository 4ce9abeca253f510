#include "accounting/daily.h"

#include <atomic>
#include <new>
#include <random>

#include "store/compare_day.h"
#include "store/usage_files.h"

namespace wanmeter {

using platform::Status;

namespace {

using RecordHold = std::lock_guard<platform::RecursiveLock>;

bool IsZero(const TrafficDelta& delta) {
  return delta.bytes_received == 0 && delta.bytes_sent == 0;
}

void AddTraffic(DayUsageRecord* record, std::uint64_t received,
                std::uint64_t sent) {
  record->bytes_received = SaturatingAdd(record->bytes_received, received);
  record->bytes_sent = SaturatingAdd(record->bytes_sent, sent);
}

void AddTraffic(TrafficDelta* delta, std::uint64_t received,
                std::uint64_t sent) {
  delta->bytes_received = SaturatingAdd(delta->bytes_received, received);
  delta->bytes_sent = SaturatingAdd(delta->bytes_sent, sent);
}

// Today's record starts the day of `now` with the cycle's traffic, under a
// tag of its own.
void StartDay(const platform::Env& env, DayUsageRecord* record,
              const SYSTEMTIME& now, const TrafficDelta& delta) {
  record->date = now;
  record->bytes_received = delta.bytes_received;
  record->bytes_sent = delta.bytes_sent;
  SetDayTag(record, NewDayTag(env));
}

// The first record of `list` on the calendar day of `day`, or null.
DayUsageRecord* FindDay(HistoryList* list, const DayUsageRecord& day) {
  for (DayUsageRecord& record : *list) {
    if (CompareDay(record.date, day.date) == 0) return &record;
  }
  return nullptr;
}

// Whether the history took `day` in already: a rollover that saved the
// history and then stopped before it replaced the today file leaves the
// same tagged record in both.
bool MergedAlready(HistoryList* list, const DayUsageRecord& day) {
  const std::uint32_t tag = DayTag(day);
  const DayUsageRecord* stored = FindDay(list, day);
  return tag != 0 && stored != nullptr && DayTag(*stored) == tag;
}

}  // namespace

bool TodayLedger::ClockTrusted(const SYSTEMTIME& now) const {
  if (!IsPlausibleDay(now)) return false;
  if (store_.env().clock->SaysUnsynchronized()) return false;
  // A clock before the newest record would file the traffic under a day
  // that has passed (or put a day behind its successor).
  if (IsPlausibleDay(record_.date) && CompareDay(now, record_.date) < 0) {
    return false;
  }
  return !IsPlausibleDay(newest_history_day_) ||
         CompareDay(now, newest_history_day_) >= 0;
}

// Takes the unplaced traffic out of today's record, which is about to finish
// its day, for the day the clock names now. A record that names no day gives
// all it holds.
TrafficDelta TodayLedger::TakeUnplaced() {
  TrafficDelta moved = unplaced_;
  if (!IsPlausibleDay(record_.date)) {
    moved = {record_.bytes_received, record_.bytes_sent};
  }
  moved.bytes_received = std::min(moved.bytes_received, record_.bytes_received);
  moved.bytes_sent = std::min(moved.bytes_sent, record_.bytes_sent);
  record_.bytes_received -= moved.bytes_received;
  record_.bytes_sent -= moved.bytes_sent;
  unplaced_ = {0, 0};
  return moved;
}

// Today's record was just read from the today file: one that names no day
// holds unplaced traffic only, and no more can be unplaced than it holds.
void TodayLedger::TakeLoadedRecord() {
  if (!IsPlausibleDay(record_.date)) {
    unplaced_ = {record_.bytes_received, record_.bytes_sent};
    return;
  }
  unplaced_.bytes_received =
      std::min(unplaced_.bytes_received, record_.bytes_received);
  unplaced_.bytes_sent = std::min(unplaced_.bytes_sent, record_.bytes_sent);
}

void TodayLedger::NoteHistory(const HistoryList& history) {
  for (const DayUsageRecord& day : history) {
    if (IsPlausibleDay(day.date) &&
        CompareDay(day.date, newest_history_day_) > 0) {
      newest_history_day_ = day.date;
    }
  }
}

// Writes today's record; once it is written the today file holds the day
// that the record names, in full.
Status TodayLedger::SaveTodayRecord() {
  const Status saved = SaveToday(&store_, record_);
  if (!saved.ok()) return saved;
  today_save_due_ = false;
  today_file_counted_ = false;
  return saved;
}

// Keeps a copy of today's record, which is about to start a new day, among
// the finished days that only memory holds. False when it cannot be kept.
bool TodayLedger::KeepInMemory() {
  if (unsaved_days_.size() >= kMaxHistoryRecords) {
    // The history would trim the earliest of them anyway.
    unsaved_days_.erase(unsaved_days_.begin());
  }
  try {
    unsaved_days_.push_back(record_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Hands the day that today's record holds to the rollover, before the record
// starts the next day. Returns false when the day could be kept nowhere; the
// record must then go on counting it.
bool TodayLedger::HandOverFinishedDay() {
  if (today_file_unread_) {
    // The today file's day goes into the history from the file, once it can
    // be read, and what the record counted goes with it from memory; both
    // land on one history day when they name the same.
    if (!KeepInMemory()) return false;
    today_file_unread_ = false;
    today_file_counted_ = false;
    rollover_pending_ = true;
    return true;
  }
  if (!rollover_pending_ && today_save_due_) {
    // The today file lags the record; once it holds the day in full, the
    // rollover takes the day from there as usual.
    SaveTodayRecord();
  }
  if (!rollover_pending_ && !today_save_due_) {
    // The today file holds the finished day in full, or (counted) holds a
    // day that is in the history already and equals the record.
    if (!today_file_counted_) rollover_pending_ = true;
    return true;
  }
  // The today file holds an older finished day, or a copy of this one that
  // lacks its last figures: only memory holds this day as it stands.
  if (!KeepInMemory()) return false;
  if (!rollover_pending_) today_file_counted_ = true;
  rollover_pending_ = true;
  return true;
}

// Reads the today file that could not be read at start and takes its day
// in: the same day as today's record adds the file's figures to what was
// counted since; another day is a finished day for the rollover. The load's
// reason, with nothing changed, while the file still cannot be read.
Status TodayLedger::ReadTodayFileAgain() {
  DayUsageRecord stored = record_;
  stored.bytes_received = 0;
  stored.bytes_sent = 0;
  const Status loaded = LoadToday(&stored, &store_);
  if (!loaded.ok()) return loaded;
  today_file_unread_ = false;
  // Gone, or damaged and deleted by the load: nothing in it was missed.
  if (!store_.env().files->Exists(store_.today_file_path())) return loaded;
  if (!IsPlausibleDay(stored.date)) {
    // An older meter's record of a clock that was not set: its figures go
    // to the day the clock names once it can be trusted.
    AddTraffic(&record_, stored.bytes_received, stored.bytes_sent);
    AddTraffic(&unplaced_, stored.bytes_received, stored.bytes_sent);
    if (stored.bytes_received != 0 || stored.bytes_sent != 0) {
      today_save_due_ = true;
    }
    return loaded;
  }
  // A record that names no day goes on as the file's day, its traffic still
  // unplaced.
  if (IsPlausibleDay(record_.date) &&
      CompareDay(stored.date, record_.date) != 0) {
    rollover_pending_ = true;
    today_file_counted_ = false;
    return loaded;
  }
  // The day goes on as the file's record, under the file's tag.
  const DayUsageRecord counted = record_;
  record_ = stored;
  AddTraffic(&record_, counted.bytes_received, counted.bytes_sent);
  if (counted.bytes_received != 0 || counted.bytes_sent != 0) {
    today_save_due_ = true;
  }
  return loaded;
}

DayUsageRecord TodayLedger::record() const {
  RecordHold hold(store_.record_lock());
  return record_;
}

void TodayLedger::set_record(const DayUsageRecord& record) {
  RecordHold hold(store_.record_lock());
  record_ = record;
}

bool TodayLedger::today_file_counted() const {
  RecordHold hold(store_.record_lock());
  return today_file_counted_;
}

std::size_t TodayLedger::unsaved_day_count() const {
  RecordHold hold(store_.record_lock());
  return unsaved_days_.size();
}

std::uint32_t DayTag(const DayUsageRecord& record) {
  const std::uint8_t* b = record.reserved;
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
         std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

void SetDayTag(DayUsageRecord* record, std::uint32_t tag) {
  for (int i = 0; i < 4; ++i) {
    record->reserved[i] = static_cast<std::uint8_t>(tag >> (8 * i));
  }
}

std::uint32_t NewDayTag(const platform::Env& env) {
  // Tags need only differ between the records that start one calendar day,
  // which are made at different moments: the system's random source where it
  // has one, mixed with the clocks and a count of the tags made.
  static std::atomic<std::uint64_t> made{0};
  std::uint64_t x = made.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  try {
    std::random_device source;
    x ^= std::uint64_t{source()} << 32 | source();
  } catch (...) {
    // No random source: the clocks and the count still tell records apart.
  }
  const SYSTEMTIME now = env.clock->LocalTime();
  x ^= env.clock->MonotonicMs() * 0xBF58476D1CE4E5B9ull;
  x ^= (std::uint64_t{now.wYear} << 48 | std::uint64_t{now.wMonth} << 40 |
        std::uint64_t{now.wDay} << 32 | std::uint64_t{now.wHour} << 24 |
        std::uint64_t{now.wMinute} << 16 | std::uint64_t{now.wSecond} << 10 |
        now.wMilliseconds) *
       0x94D049BB133111EBull;
  // splitmix64's finish spreads every input bit over the tag.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  const auto tag = static_cast<std::uint32_t>(x ^ (x >> 32));
  return tag != 0 ? tag : 1;
}

void InitTodayRecord(TodayLedger* ledger) {
  RecordHold hold(ledger->store_.record_lock());
  const platform::Env& env = ledger->store_.env();
  ledger->record_ = {};
  MakeFreshRecord(env, &ledger->record_);
  SetDayTag(&ledger->record_, NewDayTag(env));
  ledger->rollover_pending_ = false;
  ledger->today_file_counted_ = false;
  ledger->today_save_due_ = false;
  ledger->today_file_unread_ = false;
  ledger->unsaved_days_.clear();
  ledger->unplaced_ = {0, 0};
  ledger->newest_history_day_ = {};
}

void AwaitTodayFile(TodayLedger* ledger) {
  RecordHold hold(ledger->store_.record_lock());
  const platform::Env& env = ledger->store_.env();
  // A file whose day the history holds already may be replaced: nothing of
  // it is lost.
  if (ledger->today_file_counted_) return;
  // Whatever the record holds came from that file, or is Init's empty
  // record; counting from zero and adding the file's figures later counts
  // each byte once.
  MakeFreshRecord(env, &ledger->record_);
  SetDayTag(&ledger->record_, NewDayTag(env));
  ledger->unplaced_ = {0, 0};
  ledger->today_file_unread_ = true;
}

bool StoredDayFinished(TodayLedger* ledger) {
  RecordHold hold(ledger->store_.record_lock());
  const platform::Env& env = ledger->store_.env();
  HistoryList history(*env.memory);
  // A history that cannot be read now tells no newest day; the rollover
  // reads it again.
  if (LoadHistory(&history, &ledger->store_).ok()) ledger->NoteHistory(history);
  const SYSTEMTIME now = env.clock->LocalTime();
  const DayUsageRecord& today = ledger->record_;
  return IsPlausibleDay(today.date) && ledger->ClockTrusted(now) &&
         CompareDay(now, today.date) > 0;
}

Status AccumulateDelta(TodayLedger* ledger, bool persist, TrafficDelta delta) {
  RecordHold hold(ledger->store_.record_lock());
  const platform::Env& env = ledger->store_.env();
  DayUsageRecord& today = ledger->record_;
  const SYSTEMTIME now = env.clock->LocalTime();

  // Why the today file that could not be read at start still cannot be.
  Status unread;
  if (persist && ledger->today_file_unread_) {
    unread = ledger->ReadTodayFileAgain();
  }
  // Nothing to file, nothing waiting and the clock on the record's day: a
  // trusted clock and one that is not come to the same, so an idle cycle
  // leaves out the question, which costs a look at the system where no
  // time service has said yes yet.
  const bool nothing_to_place =
      IsZero(delta) && IsZero(ledger->unplaced_) &&
      IsPlausibleDay(today.date) && CompareDay(now, today.date) == 0;
  if (!nothing_to_place && !ledger->ClockTrusted(now)) {
    // No day to file it under: the record keeps its day and the traffic
    // waits, unplaced, for the day the clock names once it can be trusted.
    AddTraffic(&today, delta.bytes_received, delta.bytes_sent);
    AddTraffic(&ledger->unplaced_, delta.bytes_received, delta.bytes_sent);
    if (!persist) return Status::Ok();
    if (!IsZero(delta)) ledger->today_save_due_ = true;
  } else if (CompareDay(now, today.date) == 0) {
    // The clock reached the record's day: what waited is filed right.
    ledger->unplaced_ = {0, 0};
    AddTraffic(&today, delta.bytes_received, delta.bytes_sent);
    if (!persist) return Status::Ok();
    if (!IsZero(delta)) ledger->today_save_due_ = true;
  } else {
    // Another day, forwards. The traffic that waited belongs to it, not to
    // the finished day, whose file copy must then lose it before the
    // rollover takes the day from there.
    const TrafficDelta moved = ledger->TakeUnplaced();
    AddTraffic(&delta, moved.bytes_received, moved.bytes_sent);
    const bool dated = IsPlausibleDay(today.date);
    if (!persist) {
      StartDay(env, &today, now, delta);
      return Status::Ok();
    }
    if (dated && !IsZero(moved)) ledger->today_save_due_ = true;
    // A record that names no day has no finished day to hand over.
    if (!dated || ledger->HandOverFinishedDay()) {
      StartDay(env, &today, now, delta);
      ledger->today_save_due_ = true;  // a new day is written, traffic or not
    } else {
      // A finished day that could be kept nowhere goes on collecting until
      // the next cycle tries again.
      AddTraffic(&today, delta.bytes_received, delta.bytes_sent);
      if (!IsZero(delta)) ledger->today_save_due_ = true;
    }
  }

  // A today file whose day the meter has not read is never replaced; the
  // figures wait in memory and the next cycle reads the file again. (Only a
  // read above that failed leaves the file unread here.)
  if (ledger->today_file_unread_) return unread;
  // The today file keeps the finished day until the history holds it.
  if (ledger->rollover_pending_) {
    const Status rolled = RollOverDay(ledger);
    if (!rolled.ok()) return rolled;
  }
  if (!ledger->today_save_due_) return Status::Ok();
  // A record that names no day waits in memory for one.
  if (!IsPlausibleDay(today.date)) return Status::Ok();
  return ledger->SaveTodayRecord();
}

Status RollOverDay(TodayLedger* ledger) {
  UsageStore* store = &ledger->store_;
  RecordHold hold(store->record_lock());
  const platform::Env& env = store->env();
  HistoryList history(*env.memory);

  bool from_file = !ledger->today_file_counted_;
  DayUsageRecord finished = {};
  if (from_file) {
    const Status loaded = LoadToday(&finished, store);
    if (!loaded.ok()) return loaded;
  }
  const Status read = LoadHistory(&history, store);
  if (!read.ok()) return read;
  ledger->NoteHistory(history);
  // An older meter's today file of a clock that was not set names no day
  // the history may hold.
  // (A working record that LoadToday left as it was, with no size, was not
  // read and is not one.)
  const bool undated = from_file && finished.size == kDayUsageRecordSize &&
                       !IsPlausibleDay(finished.date);
  if (undated) from_file = false;
  if (from_file && !MergedAlready(&history, finished) &&
      !MergeDay(&history, finished)) {
    return Status(platform::kErrorNotEnoughMemory);
  }
  for (const DayUsageRecord& day : ledger->unsaved_days_) {
    if (!MergeDay(&history, day)) {
      return Status(platform::kErrorNotEnoughMemory);
    }
  }
  TrimHistory(&history);
  const Status saved = SaveHistory(history, store);
  if (!saved.ok()) return saved;

  // The history holds every finished day now; until the today file is
  // rewritten, what it holds is counted there.
  ledger->unsaved_days_.clear();
  ledger->rollover_pending_ = false;
  ledger->today_file_counted_ = true;
  ledger->NoteHistory(history);
  if (undated) {
    // Its figures wait with today's record for a day; the record is written
    // in its place.
    AddTraffic(&ledger->record_, finished.bytes_received, finished.bytes_sent);
    AddTraffic(&ledger->unplaced_, finished.bytes_received, finished.bytes_sent);
    ledger->today_save_due_ = true;
  }
  DayUsageRecord fresh = {};
  MakeFreshRecord(env, &fresh);
  SetDayTag(&fresh, NewDayTag(env));
  if (SaveToday(store, fresh).ok()) ledger->today_file_counted_ = false;
  return saved;
}

Status CopyToday(TodayLedger* ledger, DayUsageRecord* destination,
                 bool reload) {
  RecordHold hold(ledger->store_.record_lock());
  Status result;
  // Only the persisting side sets these; its record is then ahead of the
  // file, which would take a finished day or the latest figures back.
  const bool ahead = ledger->rollover_pending_ || ledger->today_save_due_;
  if (reload && !ahead) {
    result = LoadToday(&ledger->record_, &ledger->store_);
    if (result.ok()) ledger->today_file_unread_ = false;
    ledger->TakeLoadedRecord();
  }
  if (destination != nullptr) *destination = ledger->record_;
  return result;
}

bool MergeDay(HistoryList* list, const DayUsageRecord& day) {
  DayUsageRecord* stored = FindDay(list, day);
  if (stored == nullptr) return list->Append(day);
  AddTraffic(stored, day.bytes_received, day.bytes_sent);
  // The history's day names the last record merged into it, so that a
  // rollover that meets that record again knows it is counted.
  if (DayTag(day) != 0) SetDayTag(stored, DayTag(day));
  return true;
}

void TrimHistory(HistoryList* list) {
  if (list->size() > kMaxHistoryRecords) {
    list->RemoveFront(list->size() - kMaxHistoryRecords);
  }
}

}  // namespace wanmeter
