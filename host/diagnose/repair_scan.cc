#include "host/diagnose/repair_scan.h"

#include <algorithm>
#include <cstring>

#include "host/common/calendar.h"
#include "host/common/saturating.h"
#include "store/compare_day.h"
#include "store/crc32.h"
#include "store/usage_files.h"

namespace wanmeter::host {

namespace {

// One number per calendar day, as CompareDay tells the days apart.
std::uint64_t DayKey(const SYSTEMTIME& d) {
  return std::uint64_t{d.wYear} << 32 | std::uint64_t{d.wMonth} << 16 | d.wDay;
}

// The meter's tag of a record, little-endian in its reserved bytes.
std::uint32_t Tag(const DayUsageRecord& record) { return LoadU32(record.reserved); }

}  // namespace

bool IsPlausibleRecord(const DayUsageRecord& record, const SYSTEMTIME& today) {
  const SYSTEMTIME& d = record.date;
  return record.size == kDayUsageRecordSize && IsPlausibleDay(d) && d.wMonth >= 1 && d.wMonth <= 12 &&
         d.wDay >= 1 && d.wDay <= DaysInMonth(d.wYear, d.wMonth) && CompareDay(d, today) <= 0;
}

RecordScan::RecordScan(const SYSTEMTIME& today) : today_(today) {}

void RecordScan::TakeHeader() {
  const DataFileHeader header = DecodeHeader(header_);
  if (header.scramble_flag == 1) keys_[key_count_++] = header.scramble_key;
  for (std::uint8_t key : {kScrambleKey, std::uint8_t{0}}) {
    if (std::find(keys_, keys_ + key_count_, key) == keys_ + key_count_) keys_[key_count_++] = key;
  }
  // The checksum takes the bytes of its hole as zero.
  std::uint8_t copy[kDataFileHeaderSize];
  std::memcpy(copy, header_, sizeof copy);
  std::memset(copy + kCrcHoleOffset, 0, kCrcHoleLength);
  crc_ = CCrc32::Shared().Extend(0, copy, sizeof copy);
}

void RecordScan::TakeSlot(const std::uint8_t* slot) {
  DayUsageRecord record;
  bool found = false;
  for (std::size_t k = 0; k < key_count_ && !found; ++k) {
    std::uint8_t plain[sizeof(DayUsageRecord)];
    for (std::size_t i = 0; i < sizeof plain; ++i) plain[i] = slot[i] ^ keys_[k];
    std::memcpy(&record, plain, sizeof record);
    found = IsPlausibleRecord(record, today_);
  }
  if (!found) return;
  ++record_count_;
  const std::uint64_t key = DayKey(record.date);
  std::size_t at;
  // Records of one day mostly lie together.
  if (!scanned_.empty() && key == last_key_) {
    at = last_index_;
  } else {
    auto [entry, inserted] = index_.try_emplace(key, scanned_.size());
    if (inserted) {
      scanned_.push_back(Day{});
      scanned_.back().first = record;
    }
    at = entry->second;
    last_key_ = key;
    last_index_ = at;
  }
  Day& day = scanned_[at];
  day.received = std::max(day.received, record.bytes_received);
  day.sent = std::max(day.sent, record.bytes_sent);
  const bool received_fits = record.bytes_received <= kMostBytesInADay;
  const bool sent_fits = record.bytes_sent <= kMostBytesInADay;
  if (received_fits) {
    day.fit_received = std::max(day.fit_received, record.bytes_received);
  } else {
    day.over_received = std::max(day.over_received, record.bytes_received);
  }
  if (sent_fits) {
    day.fit_sent = std::max(day.fit_sent, record.bytes_sent);
  } else {
    day.over_sent = std::max(day.over_sent, record.bytes_sent);
  }
  day.any_fit = day.any_fit || received_fits || sent_fits;
}

void RecordScan::Feed(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0 && size_ < kDataFileHeaderSize) {
    header_[size_++] = *bytes++;
    --length;
    if (size_ == kDataFileHeaderSize) TakeHeader();
  }
  if (length == 0) return;
  crc_ = CCrc32::Shared().Extend(crc_, bytes, static_cast<std::uint32_t>(length));
  size_ += length;
  if (slot_fill_ > 0) {
    const std::size_t take = std::min(length, sizeof slot_ - slot_fill_);
    std::memcpy(slot_ + slot_fill_, bytes, take);
    slot_fill_ += take;
    bytes += take;
    length -= take;
    if (slot_fill_ < sizeof slot_) return;
    TakeSlot(slot_);
    slot_fill_ = 0;
  }
  for (; length >= sizeof slot_; bytes += sizeof slot_, length -= sizeof slot_) TakeSlot(bytes);
  std::memcpy(slot_, bytes, length);
  slot_fill_ = length;
}

void RecordScan::Finish() {
  checksum_holds_ = size_ >= kMinDataFileSize && size_ <= kMaxDataFileSize &&
                    HeaderFitsFile(DecodeHeader(header_), size_) && crc_ == DecodeHeader(header_).crc;
  days_.clear();
  doubted_.clear();
  for (const Day& day : scanned_) {
    DayUsageRecord record = day.first;
    if (checksum_holds_) {
      record.bytes_received = day.received;
      record.bytes_sent = day.sent;
      days_.push_back(record);
      continue;
    }
    if (day.over_received != 0) doubted_.push_back({day.first.date, false, day.over_received});
    if (day.over_sent != 0) doubted_.push_back({day.first.date, true, day.over_sent});
    if (!day.any_fit) continue;
    record.bytes_received = day.fit_received;
    record.bytes_sent = day.fit_sent;
    days_.push_back(record);
  }
  scanned_.clear();
  scanned_.shrink_to_fit();
  index_.clear();
}

DayMerge::DayMerge(std::vector<DayUsageRecord> history) : days_(std::move(history)) {
  countings_.resize(days_.size());
  for (std::size_t i = 0; i < days_.size(); ++i) {
    // Of two records of one day the first stored is the one merged into,
    // as the meter's rollover does.
    if (index_.try_emplace(DayKey(days_[i].date), i).second) {
      countings_[i].push_back({Tag(days_[i]), days_[i].bytes_received, days_[i].bytes_sent});
    }
  }
}

DayMerge::Outcome DayMerge::Merge(const DayUsageRecord& day) {
  const auto [entry, inserted] = index_.try_emplace(DayKey(day.date), days_.size());
  if (inserted) {
    days_.push_back(day);
    countings_.push_back({{Tag(day), day.bytes_received, day.bytes_sent}});
    changed_ = true;
    return kAdded;
  }
  DayUsageRecord& held = days_[entry->second];
  std::vector<Counting>& countings = countings_[entry->second];
  const std::uint32_t tag = Tag(day);
  auto same = std::find_if(countings.begin(), countings.end(), [&](const Counting& c) { return c.tag == tag; });
  if (same == countings.end()) {
    countings.push_back({tag, day.bytes_received, day.bytes_sent});
    if (day.bytes_received == 0 && day.bytes_sent == 0) return kHeld;
    held.bytes_received = SaturatingAdd(held.bytes_received, day.bytes_received);
    held.bytes_sent = SaturatingAdd(held.bytes_sent, day.bytes_sent);
    changed_ = true;
    return kSummed;
  }
  if (day.bytes_received <= same->received && day.bytes_sent <= same->sent) return kHeld;
  // The counting's larger figure replaces its smaller one within the day.
  if (day.bytes_received > same->received) {
    held.bytes_received = SaturatingAdd(held.bytes_received, day.bytes_received - same->received);
    same->received = day.bytes_received;
  }
  if (day.bytes_sent > same->sent) {
    held.bytes_sent = SaturatingAdd(held.bytes_sent, day.bytes_sent - same->sent);
    same->sent = day.bytes_sent;
  }
  changed_ = true;
  return kRaised;
}

std::vector<DayUsageRecord> DayMerge::TakeDays() {
  std::stable_sort(days_.begin(), days_.end(),
                   [](const DayUsageRecord& a, const DayUsageRecord& b) { return CompareDay(a.date, b.date) < 0; });
  index_.clear();
  countings_.clear();
  return std::move(days_);
}

}  // namespace wanmeter::host
