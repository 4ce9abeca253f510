/*
 * Makes in-memory staging streams for the simulated machine, where one-shot switches make a
 * creation return null or cap what the next stream accepts.
 */
#include <new>

#include "platform/memory_stream.h"
#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

namespace {

// A memory stream that stops taking bytes at a limit, as a stream whose
// memory runs out does.
class LimitedStream : public MemoryStream {
 public:
  LimitedStream(Memory& memory, std::uint32_t limit)
      : MemoryStream(memory), limit_(limit) {}

  Status Write(const void* data, std::uint32_t count,
               std::uint32_t* written) override {
    // With a limit of 10 and 8 bytes taken, a write of 5 passes on 2 and returns kErrorOutOfMemory
    // with the partial count in *written.
    std::uint32_t room = limit_ - taken_;
    if (count <= room) {
      Status result = MemoryStream::Write(data, count, written);
      taken_ += *written;
      return result;
    }
    MemoryStream::Write(data, room, written);
    taken_ += *written;
    return Status(kErrorOutOfMemory);
  }

 private:
  std::uint32_t limit_;
  std::uint32_t taken_ = 0;
};

}  // namespace

std::unique_ptr<StagingStream> SimStreamFactory::CreateStream() {
  if (fail_next_) {
    fail_next_ = false;
    ++faults_fired_;
    return nullptr;
  }
  std::uint32_t limit = limit_next_;
  // The limit holds for one stream, and its fault counts here, at creation, not when the stream
  // fills.
  limit_next_ = 0xFFFFFFFFu;
  if (limit != 0xFFFFFFFFu) ++faults_fired_;
  return std::unique_ptr<StagingStream>(new (std::nothrow)
                                            LimitedStream(memory_, limit));
}

}  // namespace wanmeter::platform::sim
