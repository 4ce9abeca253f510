// Today's record: adding each cycle's traffic, the change of day, the move
// of a finished day into the history, and reading the record out.
//
// The TodayLedger below owns today's record, the rollover's flags and the
// finished days that only memory holds; the meter owns one, beside the
// UsageStore whose files it works with. Its record lock, the store's, guards
// the ledger as it guards the files: all operations here hold it for their
// whole run, and the file operations they call take it again (it is
// re-entrant). The ledger has no lock of its own, so that no operation ever
// holds two of the meter's locks.
//
// On the side that persists (the tray side), a finished day travels into the
// history like this. While it has not reached the history file, the today
// file keeps it and is not overwritten with another day; the meter goes on
// counting the new day in memory and tries the rollover again at every
// persisting cycle. Once the history holds the finished day, the new day's
// record is written. A day that ends while a rollover is still pending is
// kept in memory (`unsaved_days_`) and goes into the history with the same
// rollover, so no finished day is lost while the meter runs.
//
// A rollover writes two files one after the other, and the meter may die
// between them. So that the next meter neither loses nor counts that day
// again, every record that starts a day carries a tag of its own in its
// reserved bytes (which no reader of the files interprets), and the
// history's record of a day takes the tag of the record merged into it. A
// today file whose record carries the same tag as the history's record of
// its day is counted already, and the rollover only writes the fresh record.
// Records of older files carry 0 there and are merged as they always were.
//
// A today file that the tray side cannot read when it starts (another
// program holds it) is never replaced before the meter has read it: the
// meter counts from zero meanwhile and adds the file's figures once it can
// read it.
//
// The day of a cycle is the clock's only while the clock can be trusted: it
// reads a year from kFirstPlausibleYear, no day before the newest record the
// meter knows (today's record, the history's last day), and the system does
// not say that its time service has yet to set it. A board without a
// real-time clock starts at 1970 until its time is synchronised; traffic
// counted meanwhile is neither lost nor filed under 1970. It stays with
// today's record, whose day does not change, and is saved with it when that
// record names a day (so a meter that dies meanwhile leaves it under the
// newest day it knew); once the clock can be trusted it moves to the day the
// clock then names. No record dated before kFirstPlausibleYear is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "accounting/traffic.h"
#include "module/mobile_api.h"
#include "platform/status.h"
#include "store/history_list.h"
#include "store/usage_store.h"

namespace wanmeter {

class TodayLedger {
 public:
  // `store` must outlive the ledger. Today's record is all zeros until
  // InitTodayRecord.
  explicit TodayLedger(UsageStore* store) : store_(*store) {}
  TodayLedger(const TodayLedger&) = delete;
  TodayLedger& operator=(const TodayLedger&) = delete;

  // The store whose files hold the days and whose record lock guards the
  // ledger.
  UsageStore& store() const { return store_; }

  // A copy of today's record. Takes the record lock.
  DayUsageRecord record() const;
  // Makes `record` today's record, the flags left as they are, as a tray
  // side that loaded it would hold it. Takes the record lock.
  void set_record(const DayUsageRecord& record);
  // Whether the today file's record is counted already: its day is in the
  // history, or memory holds a fuller copy of it. Takes the record lock.
  bool today_file_counted() const;
  // How many finished days only memory holds. Takes the record lock.
  std::size_t unsaved_day_count() const;

 private:
  friend void InitTodayRecord(TodayLedger* ledger);
  friend void AwaitTodayFile(TodayLedger* ledger);
  friend bool StoredDayFinished(TodayLedger* ledger);
  friend platform::Status AccumulateDelta(TodayLedger* ledger, bool persist,
                                          TrafficDelta delta);
  friend platform::Status RollOverDay(TodayLedger* ledger);
  friend platform::Status CopyToday(TodayLedger* ledger,
                                    DayUsageRecord* destination, bool reload);

  // Steps of AccumulateDelta, with the record lock held.
  bool ClockTrusted(const SYSTEMTIME& now) const;
  TrafficDelta TakeUnplaced();
  void TakeLoadedRecord();
  void NoteHistory(const HistoryList& history);
  platform::Status SaveTodayRecord();
  bool KeepInMemory();
  bool HandOverFinishedDay();
  platform::Status ReadTodayFileAgain();

  UsageStore& store_;
  // Today's totals.
  DayUsageRecord record_ = {};
  // A rollover is due because the today file or `unsaved_days_` holds a
  // finished day the history lacks.
  bool rollover_pending_ = false;
  // The today file's record is no day that a rollover may merge: its day is
  // in the history already, or `unsaved_days_` holds a fuller copy of it.
  bool today_file_counted_ = false;
  // Today's record holds what the today file lacks; the next persisting
  // cycle writes it even without traffic.
  bool today_save_due_ = false;
  // The tray side could not read the today file when it started metering:
  // the file holds a day the meter has not counted, and today's record holds
  // only what was counted since. Nothing replaces the file until it has been
  // read again.
  bool today_file_unread_ = false;
  // Finished days that neither file holds yet, oldest first.
  std::vector<DayUsageRecord> unsaved_days_;
  // The part of today's record that was counted while the clock could not
  // be trusted, and so belongs to the day the clock names once it can: all
  // of the record when the record itself names no day (it began while the
  // clock read a year before kFirstPlausibleYear and no file named one).
  TrafficDelta unplaced_ = {};
  // The newest day of the history that the ledger has read or written;
  // zero while it has seen none.
  SYSTEMTIME newest_history_day_ = {};
};

// Starts today's record afresh as Init does: size 40, dated now, zero
// counters, a new tag, and no rollover pending. Takes the record lock.
void InitTodayRecord(TodayLedger* ledger);

// The tray side's reload of the today file at start could not read it. Unless
// the history holds the file's day already, today's record starts from zero
// (under a new tag) and the file is left alone until a persisting
// AccumulateDelta has read it again. Takes the record lock.
void AwaitTodayFile(TodayLedger* ledger);

// The tag in a record's reserved bytes (little-endian), 0 when it has none.
std::uint32_t DayTag(const DayUsageRecord& record);
void SetDayTag(DayUsageRecord* record, std::uint32_t tag);
// A new tag for a record that starts a day: nonzero, and different from the
// other records' tags but by a chance of one in 2^32. Thread-safe.
std::uint32_t NewDayTag(const platform::Env& env);

// The tray side's catch-up at start, after today's record was reloaded:
// reads the history's newest day, and returns whether the record's day is a
// finished one that RollOverDay should move into the history now: the clock
// can be trusted and names a later day than the record's. A record that
// names no day is never finished (its traffic moves to the clock's day at
// the first cycle). Takes the record lock.
bool StoredDayFinished(TodayLedger* ledger);

// Adds `delta` to today's record; the totals stop at the largest figure.
// While the clock cannot be trusted (see above), the record keeps its day
// and the traffic is also kept apart as unplaced. When the clock can be
// trusted and names another calendar day than the record's, the unplaced
// traffic leaves the record, the finished day is handed to the rollover
// (unless the record names no day) and the record starts the new day with
// `delta` and the unplaced traffic under a new tag; on the record's own day
// the unplaced traffic stays where it is. Only `persist` persists: it first
// reads a today file that could not be read at start, then runs a due
// rollover and writes today's record when it changed, when a new day began,
// or when an earlier save failed. Returns ok, or the result of the save when
// it saved, or the rollover's reason when the finished day could not yet
// reach the history (the today file then still holds it), or the load's
// reason when the today file still cannot be read (it is then untouched).
// Without persisting, the files are not touched and the result is ok.
platform::Status AccumulateDelta(TodayLedger* ledger, bool persist,
                                 TrafficDelta delta);

// Moves the finished days into the history: the today file's record (unless
// it is counted already: the meter knows it, or the history's record of its
// day carries its tag) and the days held in memory are merged into the
// history file's records, the list is trimmed to its last kMaxHistoryRecords
// records and saved, and a fresh record for today is written as the today
// file. Returns ok when the history file was saved; otherwise why the
// rollover stopped before that (the load or save of a file, or
// kErrorNotEnoughMemory when the list cannot grow), and the today file, the
// history file and the days held in memory are then as they were. The
// fresh record's save plays no part in the result. Today's in-memory record
// is not changed,
// but for a today file that names no day (an older meter's 1970): its
// figures join today's record as unplaced traffic instead of the history.
// The fresh record is not written while the clock reads a year before
// kFirstPlausibleYear.
platform::Status RollOverDay(TodayLedger* ledger);

// With `reload`, first loads today's record from the today file, and the
// result is LoadToday's; otherwise the result is ok. When the meter holds
// what the today file lacks (a save failed, or a finished day waits for the
// history), the in-memory record stands and is not reloaded; the result is
// then ok. A reloaded record that names no day counts as unplaced traffic.
// Copies the whole record to `destination` unless it is null, also when the
// reload failed.
platform::Status CopyToday(TodayLedger* ledger, DayUsageRecord* destination,
                           bool reload);

// Adds `day`'s counters to the first record of `list` on the same calendar
// day, which then takes `day`'s tag unless that is 0, or appends `day` at the
// end when none is. The sums stop at the largest figure. False when the list
// cannot grow.
bool MergeDay(HistoryList* list, const DayUsageRecord& day);

// Removes the earliest records while `list` holds more than
// kMaxHistoryRecords.
void TrimHistory(HistoryList* list);

}  // namespace wanmeter
