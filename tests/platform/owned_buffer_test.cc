/*
 * Runs one buffer through growth, a refused allocation and a count too large to express, reading
 * the simulated memory's counters after each step.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/memory.h"
#include "platform/sim/sim_machine.h"

namespace wanmeter::platform {
namespace {

struct Row {
  std::uint32_t index;
  std::uint64_t octets;
};

TEST(OwnedBufferTest, HoldsZeroedRoomFreesItAndIsEmptyAfterAFailure) {
  sim::SimMachine machine;
  sim::SimMemory& memory = machine.memory();
  {
    OwnedBuffer<Row> buffer(memory);
    EXPECT_EQ(buffer.data(), nullptr);
    ASSERT_TRUE(buffer.Resize(3));
    EXPECT_EQ(buffer.size(), 3u);
    EXPECT_EQ(buffer.bytes(), 3 * sizeof(Row));
    EXPECT_EQ(buffer.data()[2].octets, 0u);
    buffer.data()[2].octets = 7;
    // Growing gives back the old block before it takes the new one.
    ASSERT_TRUE(buffer.ResizeBytes(sizeof(Row) * 4 + 1));
    // Four rows and one spare byte count as four; a trailing part of a row is not a row.
    EXPECT_EQ(buffer.size(), 4u);
    EXPECT_EQ(buffer.data()[2].octets, 0u);
    EXPECT_EQ(memory.live_allocations(), 1u);

    memory.FailNextAllocation();
    EXPECT_FALSE(buffer.Resize(8));
    EXPECT_EQ(memory.failed_allocations(), 1);
    // The four-row block was given back before the refused request, so the buffer ends empty, not
    // with its old rows.
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(memory.live_allocations(), 0u);

    // A count whose size does not fit asks for nothing.
    const int attempts = memory.attempts();
    // Half the largest size_t, times a row of more than two bytes, overflows.
    EXPECT_FALSE(buffer.Resize(static_cast<std::size_t>(-1) / 2));
    EXPECT_EQ(memory.attempts(), attempts);
    ASSERT_TRUE(buffer.Resize(1));
  }
  EXPECT_EQ(memory.live_allocations(), 0u);
}

}  // namespace
}  // namespace wanmeter::platform
