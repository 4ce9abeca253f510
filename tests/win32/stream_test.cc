// The staging stream of the Windows backend: a COM memory stream over
// global memory whose block is lent out locked only while it is valid.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/platform.h"

namespace wanmeter {
namespace {

class Win32StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_ = factory_.CreateStream();
    ASSERT_NE(stream_, nullptr);
  }

  void Put(const std::string& text) {
    std::uint32_t written = 0;
    ASSERT_TRUE(stream_->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written).ok());
    ASSERT_EQ(written, text.size());
  }

  std::string Block() {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    EXPECT_TRUE(stream_->GetBlock(&data, &size).ok());
    return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
  }

  platform::win32_backend::Win32StreamFactory factory_;
  std::unique_ptr<platform::StagingStream> stream_;
};

TEST_F(Win32StreamTest, ReadsBackWhatWasWrittenAfterARewind) {
  Put("first record;");
  Put("second");
  ASSERT_TRUE(stream_->Rewind().ok());
  char buffer[32] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(stream_->Read(buffer, 13, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "first record;");
  ASSERT_TRUE(stream_->Read(buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "second");
  // At the end a read succeeds with nothing, as the store's reader expects.
  EXPECT_TRUE(stream_->Read(buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(got, 0u);
}

TEST_F(Win32StreamTest, TheBlockHoldsExactlyTheBytesWritten) {
  EXPECT_EQ(Block(), "");  // an empty stream lends no block
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string piece(1 + i % 7, static_cast<char>('a' + i % 26));
    Put(piece);
    expected += piece;
  }
  EXPECT_EQ(Block(), expected);
  // Asking again while nothing was written lends the same block again.
  EXPECT_EQ(Block(), expected);
}

TEST_F(Win32StreamTest, AWriteAfterTheBlockWasLentGrowsTheStream) {
  Put(std::string(40, 'x'));
  EXPECT_EQ(Block(), std::string(40, 'x'));
  // The block is given back before the stream grows and moves it.
  Put(std::string(100000, 'y'));
  EXPECT_EQ(Block(), std::string(40, 'x') + std::string(100000, 'y'));
  ASSERT_TRUE(stream_->Rewind().ok());
  Put("zz");  // overwrites at the start; the length stays
  std::string block = Block();
  EXPECT_EQ(block.size(), 100040u);
  EXPECT_EQ(block.substr(0, 3), "zzx");
}

// Goal: a COM result reaches the store as the Win32 code the logic branches
// on, and a result that is not S_OK is never taken for success.
TEST(HresultStatusTest, KeepsTheWin32CodeInsideTheResult) {
  struct Case {
    HRESULT result;
    platform::ErrorCode code;
  } cases[] = {
      {S_OK, platform::kErrorSuccess},
      {E_OUTOFMEMORY, platform::kErrorOutOfMemory},
      {STG_E_INSUFFICIENTMEMORY, platform::kErrorNotEnoughMemory},
      {STG_E_MEDIUMFULL, platform::kErrorDiskFull},
      {HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL), platform::kErrorDiskFull},
      {E_INVALIDARG, platform::kErrorInvalidParameter},
      {E_FAIL, platform::kErrorGenFailure},
      {S_FALSE, platform::kErrorGenFailure},
  };
  for (const Case& c : cases) {
    const platform::Status status = platform::win32_backend::HresultStatus(c.result);
    EXPECT_EQ(status.code(), c.code) << std::hex << c.result;
    EXPECT_EQ(status.native(), c.result == S_OK ? 0 : static_cast<int>(c.result));
  }
}

}  // namespace
}  // namespace wanmeter
