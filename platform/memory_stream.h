// A staging stream over one growable block of the backend's memory, for the
// backends whose system has no memory stream of its own.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "platform/stream.h"

namespace wanmeter::platform {

class MemoryStream : public StagingStream {
 public:
  explicit MemoryStream(Memory& memory) : memory_(memory) {}
  ~MemoryStream() override;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // When the block cannot grow, takes what fits in the room it has and
  // returns kErrorOutOfMemory.
  Status Write(const void* data, std::uint32_t count,
               std::uint32_t* written) override;
  Status Rewind() override;
  // Succeeds also at the end, as a memory stream of the system does; `*got`
  // is then short or 0.
  Status Read(void* buffer, std::uint32_t count, std::uint32_t* got) override;
  Status GetBlock(const std::uint8_t** data, std::uint32_t* size) override;

 private:
  bool Reserve(std::uint64_t capacity);

  Memory& memory_;
  std::uint8_t* block_ = nullptr;
  std::uint32_t capacity_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t position_ = 0;
};

}  // namespace wanmeter::platform
