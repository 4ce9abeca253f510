// The today file and the history file: today's record and the finished days,
// each in a scrambled data-file container beside the module.
//
// All four operations take the store's record lock for their whole run,
// file access included; the lock is re-entrant, so the accounting operations
// that hold it call these freely. Between processes only the files' sharing
// rule guards them: a load that meets a save of the other process fails with
// 0 and leaves its record or list untouched.
#pragma once

#include <cstdint>

#include "module/mobile_api.h"
#include "store/history_list.h"
#include "store/usage_store.h"

namespace wanmeter {

// The one scramble key byte of both data files. Readers take the key from
// each file's header, so any value reads back; it is fixed for the files
// this meter writes.
inline constexpr std::uint8_t kScrambleKey = 0xA7;

// The most days the history keeps.
inline constexpr std::size_t kMaxHistoryRecords = 1000;

// A data file that the writing meter finds damaged is moved aside, never
// deleted: renamed beside itself to "<file name>.damaged-YYYYMMDD-HHMMSS"
// (local time), or the next free name after it (MoveToFreeName). Repair
// looks for the files by this infix.
inline constexpr wchar_t kDamagedInfix[] = L".damaged-";
inline constexpr unsigned kMaxAsideNames = 1000;
// Room for a data-file path and all that the aside name adds to it.
inline constexpr std::size_t kMaxAsideName = platform::kMaxPath + 32;

// Moves the file at `path` to `stem`, or, while that name is taken, to
// "<stem>-2", "<stem>-3"... up to "<stem>-<kMaxAsideNames>", through the
// seam's MoveAside, which never replaces anything: the one naming of the
// files that the tray and repair keep aside. `name`, of `capacity` wide
// characters, receives each name tried and, on success, the name the file
// got. On failure the file is where it was, and the result is the move's
// (kErrorSharingViolation while a reader or writer holds it, say),
// kErrorAlreadyExists when every name was taken, or
// kErrorFilenameExcedRange when a name does not fit `name`.
platform::Status MoveToFreeName(const platform::Env& env, const wchar_t* path,
                                const wchar_t* stem, wchar_t* name,
                                std::size_t capacity);

// Makes `record` a fresh record: size 40, dated now, zero counters; its
// reserved bytes stay as they were.
void MakeFreshRecord(const platform::Env& env, DayUsageRecord* record);

// Fills `record` from the today file, keeping the last good record of the
// payload's leading run. Returns ok when the file is missing (fresh record),
// damaged (fresh record), empty or holds no good record (record untouched),
// or was read; returns the reason, with record and file untouched, when the
// file cannot be read at the moment (ReadDataFile's result: held by a
// writer, a short read, no memory...). A damaged file is moved aside when
// the store writes the data files, and left where it is when it does not;
// when the writer cannot move it, the file counts as unreadable for now and
// the move's result is returned.
platform::Status LoadToday(DayUsageRecord* record, UsageStore* store);

// Writes `record`, with its size field set to 40, as the today file.
// Returns ok when the file was written, else the reason (WriteDataFile's)
// with the file as it was. Allocates nothing where the file is rewritten in
// place. A record dated before kFirstPlausibleYear is never written:
// kErrorInvalidParameter, the file as it was.
platform::Status SaveToday(UsageStore* store, DayUsageRecord record);

// Appends the history file's records to `list` and sorts the whole list by
// day. Reading ends at the end of the payload, at a partial record, or at
// the first record whose size field is not 40. Returns ok when the file was
// read, or is missing or damaged (the list is emptied); the reason when it
// cannot be read at the moment (ReadDataFile's) or the stream cannot take it
// (kErrorOutOfMemory), with the list untouched; kErrorOutOfMemory too when
// the list cannot grow (the records appended so far stay, unsorted: such a
// list must not be saved).
//
// When the store writes the data files, a damaged file is moved aside as
// LoadToday does, and so is a file whose reading ended at a record whose
// size field is not 40, before any save could drop the records behind it;
// the records read from such a file are then written back as the history
// file. When the file cannot be moved, the move's result is returned with
// the list and the file untouched. A store that does not write leaves every
// file as it is.
platform::Status LoadHistory(HistoryList* list, UsageStore* store);

// Writes `list`, in its order and unchanged, as the history file; an empty
// list deletes the file. Returns ok when the file was written (or deleted, or
// is absent for an empty list), else the reason with the file as it was. A
// list whose last record does not carry size 40 is never saved
// (kErrorInvalidParameter).
platform::Status SaveHistory(const HistoryList& list, UsageStore* store);

}  // namespace wanmeter
