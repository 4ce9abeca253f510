// A growable, ordered list of daily records whose memory comes from the
// platform, so that a list that cannot grow says so instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/mobile_api.h"
#include "platform/memory.h"

namespace wanmeter {

class HistoryList {
 public:
  explicit HistoryList(platform::Memory& memory) : memory_(memory) {}
  ~HistoryList();
  HistoryList(const HistoryList&) = delete;
  HistoryList& operator=(const HistoryList&) = delete;

  // Appends a copy of `record` at the end; false, with the list unchanged,
  // when it cannot grow.
  bool Append(const DayUsageRecord& record);
  // Empties the list and gives its memory back.
  void Clear();
  // Removes the first `count` records (all when there are fewer).
  void RemoveFront(std::size_t count);
  // Removes the records from position `size` on; nothing when the list is
  // not longer than that.
  void Truncate(std::size_t size) {
    if (size < size_) size_ = size;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  DayUsageRecord* data() { return records_; }
  const DayUsageRecord* data() const { return records_; }
  DayUsageRecord& operator[](std::size_t i) { return records_[i]; }
  const DayUsageRecord& operator[](std::size_t i) const { return records_[i]; }
  DayUsageRecord* begin() { return records_; }
  DayUsageRecord* end() { return records_ + size_; }
  const DayUsageRecord* begin() const { return records_; }
  const DayUsageRecord* end() const { return records_ + size_; }
  platform::Memory& memory() const { return memory_; }

 private:
  platform::Memory& memory_;
  DayUsageRecord* records_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace wanmeter
