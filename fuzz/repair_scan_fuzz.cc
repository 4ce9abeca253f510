// Feeds arbitrary bytes to repair's record scan, as a file kept aside as
// damaged may hold anything, and merges what it finds into a history.
//
// The first input byte is a mode, the rest the file. With bit 0 of the mode
// set, the file's CRC is made to match, so that the scan also meets files
// whose checksum holds; the other bits give the size of the pieces the file
// is fed in (1 to 128 bytes), whose split must not change what is found.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/diagnose/repair_scan.h"
#include "store/compare_day.h"
#include "store/crc32.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool SameRecords(const std::vector<DayUsageRecord>& a, const std::vector<DayUsageRecord>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wanmeter;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::uint8_t> file(data + 1, data + size);
  if ((mode & 1) != 0 && file.size() >= 60) {
    std::vector<std::uint8_t> copy = file;
    std::memset(copy.data() + 24, 0, 16);
    const std::uint32_t crc = CCrc32::Shared().Compute(copy.data(), static_cast<std::uint32_t>(copy.size()));
    for (int i = 0; i < 4; ++i) file[24 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  SYSTEMTIME today = {};
  today.wYear = 2026, today.wMonth = 12, today.wDay = 31;

  host::RecordScan whole(today);
  whole.Feed(file.data(), file.size());
  whole.Finish();
  host::RecordScan pieces(today);
  const std::size_t piece = 1 + (mode >> 1);
  for (std::size_t at = 0; at < file.size(); at += piece) {
    pieces.Feed(file.data() + at, std::min(piece, file.size() - at));
  }
  pieces.Finish();
  Require(whole.checksum_holds() == pieces.checksum_holds());
  Require(whole.record_count() == pieces.record_count());
  Require(SameRecords(whole.days(), pieces.days()));
  Require(whole.doubted().size() == pieces.doubted().size());

  // One plausible record per day, no more days than records, and no figure
  // beyond a day's bound from a file whose checksum fails.
  const std::vector<DayUsageRecord>& days = whole.days();
  Require(days.size() <= whole.record_count());
  Require(whole.record_count() <= (file.size() < 60 ? 0 : (file.size() - 60) / 40));
  for (std::size_t i = 0; i < days.size(); ++i) {
    Require(host::IsPlausibleRecord(days[i], today));
    for (std::size_t j = 0; j < i; ++j) Require(CompareDay(days[i].date, days[j].date) != 0);
    if (!whole.checksum_holds()) {
      Require(days[i].bytes_received <= host::kMostBytesInADay && days[i].bytes_sent <= host::kMostBytesInADay);
    }
  }
  if (whole.checksum_holds()) Require(whole.doubted().empty());

  // Merged into an empty history, the days come out sorted; merged again,
  // the same countings change nothing.
  host::DayMerge merge({});
  for (const DayUsageRecord& day : days) Require(merge.Merge(day) == host::DayMerge::kAdded);
  std::vector<DayUsageRecord> merged = merge.TakeDays();
  Require(merged.size() == days.size());
  for (std::size_t i = 1; i < merged.size(); ++i) Require(CompareDay(merged[i - 1].date, merged[i].date) < 0);
  host::DayMerge again(merged);
  for (const DayUsageRecord& day : days) Require(again.Merge(day) == host::DayMerge::kHeld);
  Require(!again.changed());
  Require(SameRecords(again.TakeDays(), merged));
  return 0;
}
