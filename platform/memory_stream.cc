#include "platform/memory_stream.h"

#include <cstring>

namespace wanmeter::platform {

MemoryStream::~MemoryStream() { memory_.Free(block_); }

bool MemoryStream::Reserve(std::uint64_t capacity) {
  if (capacity <= capacity_) return true;
  if (capacity > 0xFFFFFFFFu) return false;
  std::uint64_t grown = capacity_ < 256 ? 256 : std::uint64_t{capacity_} * 2;
  if (grown < capacity) grown = capacity;
  if (grown > 0xFFFFFFFFu) grown = 0xFFFFFFFFu;
  auto* block = static_cast<std::uint8_t*>(memory_.Allocate(grown));
  if (block == nullptr) return false;
  if (size_ != 0) std::memcpy(block, block_, size_);
  memory_.Free(block_);
  block_ = block;
  capacity_ = static_cast<std::uint32_t>(grown);
  return true;
}

Status MemoryStream::Write(const void* data, std::uint32_t count,
                           std::uint32_t* written) {
  Status result;
  std::uint32_t take = count;
  if (!Reserve(std::uint64_t{position_} + count)) {
    result = Status(kErrorOutOfMemory);
    take = capacity_ > position_ ? capacity_ - position_ : 0;
    if (take > count) take = count;
  }
  if (take != 0) std::memcpy(block_ + position_, data, take);
  position_ += take;
  if (position_ > size_) size_ = position_;
  if (written != nullptr) *written = take;
  return result;
}

Status MemoryStream::Rewind() {
  position_ = 0;
  return Status::Ok();
}

Status MemoryStream::Read(void* buffer, std::uint32_t count,
                          std::uint32_t* got) {
  std::uint32_t left = size_ - position_;
  std::uint32_t take = count < left ? count : left;
  if (take != 0) std::memcpy(buffer, block_ + position_, take);
  position_ += take;
  if (got != nullptr) *got = take;
  return Status::Ok();
}

Status MemoryStream::GetBlock(const std::uint8_t** data, std::uint32_t* size) {
  *data = block_;
  *size = size_;
  return Status::Ok();
}

}  // namespace wanmeter::platform
