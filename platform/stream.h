// The staging stream: a growable stream of bytes in memory that lives for one
// load or save of a data file.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/status.h"

namespace wanmeter::platform {

class StagingStream {
 public:
  virtual ~StagingStream() = default;
  // Writes at the stream position, growing the stream, and stores how many
  // bytes it took in `*written`: fewer than `count` when it could not grow,
  // and the result then says why (no memory, as a rule).
  virtual Status Write(const void* data, std::uint32_t count,
                       std::uint32_t* written) = 0;
  // Moves the position back to offset 0.
  virtual Status Rewind() = 0;
  // Reads at most `count` bytes from the position; `*got` says how many came.
  // At the end of the stream it succeeds with `*got` short or 0.
  virtual Status Read(void* buffer, std::uint32_t count,
                      std::uint32_t* got) = 0;
  // The stream's memory block and its size in bytes, valid until the next
  // write or the stream's end.
  virtual Status GetBlock(const std::uint8_t** data, std::uint32_t* size) = 0;
};

class StreamFactory {
 public:
  virtual ~StreamFactory() = default;
  // A new, empty stream that frees its memory when destroyed; null when none
  // can be had.
  virtual std::unique_ptr<StagingStream> CreateStream() = 0;
};

}  // namespace wanmeter::platform
