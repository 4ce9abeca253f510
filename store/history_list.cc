#include "store/history_list.h"

#include <cstring>

namespace wanmeter {

HistoryList::~HistoryList() { memory_.Free(records_); }

bool HistoryList::Append(const DayUsageRecord& record) {
  if (size_ == capacity_) {
    std::size_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
    auto* records = static_cast<DayUsageRecord*>(
        memory_.Allocate(grown * sizeof(DayUsageRecord)));
    if (records == nullptr) return false;
    if (size_ != 0) std::memcpy(records, records_, size_ * sizeof *records);
    memory_.Free(records_);
    records_ = records;
    capacity_ = grown;
  }
  records_[size_++] = record;
  return true;
}

void HistoryList::Clear() {
  memory_.Free(records_);
  records_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void HistoryList::RemoveFront(std::size_t count) {
  if (count >= size_) {
    size_ = 0;
    return;
  }
  std::memmove(records_, records_ + count,
               (size_ - count) * sizeof(DayUsageRecord));
  size_ -= count;
}

}  // namespace wanmeter
