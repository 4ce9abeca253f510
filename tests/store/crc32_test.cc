#include "store/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "tests/helpers/test_util.h"

namespace wanmeter {
namespace {

TEST(CCrc32, CheckValueAndEmptyRange) {
  CCrc32 crc;
  crc.BuildTable();
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc.Compute(digits, sizeof digits), 0x889A9615u);
  EXPECT_EQ(crc.Compute(digits, 0), 0u);
  EXPECT_EQ(crc.TableEntry(0), 0u);
  EXPECT_EQ(crc.TableEntry(1), 0x04C10DB7u);
}

TEST(CCrc32, MatchesTheBitwiseDefinition) {
  CCrc32 crc;
  crc.BuildTable();
  std::mt19937 rng(7);
  for (std::size_t length : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 59u, 60u, 1000u, 40060u}) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(crc.Compute(bytes.data(), static_cast<std::uint32_t>(length)),
              testing::ReferenceCrc(bytes.data(), length))
        << "length " << length;
  }
}

TEST(CCrc32, TheSharedInstanceIsOneBuiltTableForEveryThread) {
  // Goal: the data files' shared checksum gives exactly what an instance
  // built by its caller gives, however many threads make its first use.
  CCrc32 own;
  own.BuildTable();
  std::vector<std::uint8_t> bytes(1000);
  std::mt19937 rng(11);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const std::uint32_t want = own.Compute(bytes.data(), 1000);
  std::vector<const CCrc32*> seen(8, nullptr);
  std::vector<std::uint32_t> got(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      seen[t] = &CCrc32::Shared();
      got[t] = seen[t]->Compute(bytes.data(), 1000);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(seen[t], &CCrc32::Shared()) << t;
    EXPECT_EQ(got[t], want) << t;
  }
  for (int i = 0; i < 256; ++i) EXPECT_EQ(CCrc32::Shared().TableEntry(i), own.TableEntry(i)) << i;
}

}  // namespace
}  // namespace wanmeter
