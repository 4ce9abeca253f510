// What `wanmeter repair` takes from a data file kept aside as damaged, and
// how it merges that into the history: the work on bytes and records, apart
// from the files, so that it can be tested and fuzzed on its own.
//
// A file kept aside may be of any size up to the format's bound, so it is
// fed to a RecordScan piece by piece and never held whole; the scan keeps
// one record per day, and both the scan and the merge take time linear in
// the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "module/mobile_api.h"
#include "store/data_file.h"

namespace wanmeter::host {

// The most bytes that a day's record of a file whose checksum does not hold
// may hold in either direction: what a link of 10 Gbit/s carries in a day of
// 25 hours (the day the clocks go back). A mobile link stays far below it,
// so a larger figure is taken for torn or flipped bytes.
inline constexpr std::uint64_t kMostBytesInADay = 10'000'000'000ull / 8 * 25 * 3600;

// Whether `record` is one the meter could have written by `today`: size
// field 40, a real day of a year from the store's kFirstPlausibleYear (one
// before it is taken for noise), not after today.
bool IsPlausibleRecord(const DayUsageRecord& record, const SYSTEMTIME& today);

// A figure of a file whose checksum does not hold that repair doubted and
// did not take: the largest of its day and direction.
struct DoubtedFigure {
  SYSTEMTIME day;
  bool sent;  // else received
  std::uint64_t bytes;
};

// Finds the plausible records of one file, fed in order in pieces of any
// size. The 40-byte slots from offset 60 are read whatever the header says:
// each slot is tried unscrambled with the header's key byte when the
// header's flag says it is scrambled, then with the key byte that the meter
// writes, then as it is stored, and the first plausible reading is taken.
//
// The records of one day are kept as one: a file holds one record of a day,
// and a second is a copy or noise, never traffic of its own, so the day
// takes the larger figure of each direction and the tag of its first
// record. When the file's checksum does not hold, a figure above
// kMostBytesInADay is doubted: it is not taken (it counts as 0), and a day
// whose every figure is doubted is left out.
class RecordScan {
 public:
  explicit RecordScan(const SYSTEMTIME& today);
  RecordScan(const RecordScan&) = delete;
  RecordScan& operator=(const RecordScan&) = delete;

  // The next `length` bytes of the file.
  void Feed(const std::uint8_t* bytes, std::size_t length);
  // The end of the file: judges its header and checksum and fills days()
  // and doubted(). Feed is not called again.
  void Finish();

  // After Finish: whether the header fits the file and its checksum holds.
  bool checksum_holds() const { return checksum_holds_; }
  // The plausible records found, doubted ones included.
  std::uint64_t record_count() const { return record_count_; }
  // One record per day, in the order of the days' first records.
  const std::vector<DayUsageRecord>& days() const { return days_; }
  // The figures doubted, by day in the order of days' first records.
  const std::vector<DoubtedFigure>& doubted() const { return doubted_; }

 private:
  struct Day {
    DayUsageRecord first;
    std::uint64_t received = 0, sent = 0;            // the largest figures
    std::uint64_t fit_received = 0, fit_sent = 0;    // the largest within the bound
    std::uint64_t over_received = 0, over_sent = 0;  // the largest beyond it
    bool any_fit = false;  // a record with a figure within the bound
  };

  void TakeHeader();
  void TakeSlot(const std::uint8_t* slot);

  SYSTEMTIME today_;
  std::uint8_t header_[kDataFileHeaderSize] = {};
  std::uint8_t slot_[sizeof(DayUsageRecord)] = {};
  std::size_t slot_fill_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;
  std::uint8_t keys_[3] = {};
  std::size_t key_count_ = 0;
  std::uint64_t record_count_ = 0;
  bool checksum_holds_ = false;
  std::vector<Day> scanned_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  std::uint64_t last_key_ = 0;
  std::size_t last_index_ = 0;
  std::vector<DayUsageRecord> days_;
  std::vector<DoubtedFigure> doubted_;
};

// The history's days while repair merges the days of files kept aside into
// them.
//
// The meter tags every record that starts a day (accounting/daily.h): the
// copies of one counting of a day carry one tag, and a later copy holds at
// least what an earlier held; a day counted afresh, after a today file was
// kept aside, carries another tag, and the day's traffic is the sum of the
// two. So a day that the history lacks is added; one whose tag is a counting
// the day holds already raises that counting to the larger figure of each
// direction; one of another tag is added to the day. The history's record of
// a day keeps its tag, which the tray's next rollover compares with its
// today file's. Records of older files carry tag 0, the same for all of
// them, and take the larger figure as they always did.
class DayMerge {
 public:
  enum Outcome { kAdded, kHeld, kRaised, kSummed };

  explicit DayMerge(std::vector<DayUsageRecord> history);

  Outcome Merge(const DayUsageRecord& day);
  // Whether a Merge changed a day.
  bool changed() const { return changed_; }
  // The days in ascending order of date; of two of one day in the history,
  // the first stored comes first. The merge is spent.
  std::vector<DayUsageRecord> TakeDays();

 private:
  struct Counting {
    std::uint32_t tag;
    std::uint64_t received, sent;
  };
  std::vector<DayUsageRecord> days_;
  std::vector<std::vector<Counting>> countings_;  // those of days_[i]
  std::unordered_map<std::uint64_t, std::size_t> index_;
  bool changed_ = false;
};

}  // namespace wanmeter::host
