// The data files on the real Linux files, between real processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/platform.h"
#include "store/data_file.h"
#include "store/usage_files.h"
#include "tests/test_util.h"

namespace wanmeter {
namespace {

using platform::GetLastErrorCode;
using testing::HeldFile;
using testing::MakeRecord;
using testing::TempDir;

class LinuxFilesTest : public ::testing::Test {
 protected:
  const platform::Env& env() { return platform_.env(); }

  int Write(const std::wstring& path, const std::string& text) {
    const std::uint8_t key = 0x11;
    return WriteDataFile(env(), path.c_str(), reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<std::uint32_t>(text.size()), &key);
  }

  std::string Read(const std::wstring& path) {
    DataFileImage image;
    if (!ReadDataFile(env(), &image, path.c_str())) return "<error " + std::to_string(GetLastErrorCode()) + ">";
    return std::string(reinterpret_cast<const char*>(image.payload()), image.payload_length());
  }

  platform::linux_backend::LinuxPlatform platform_;
  TempDir dir_;
};

TEST_F(LinuxFilesTest, AnotherProcessReadingKeepsWritersOutButNotReaders) {
  const std::wstring path = dir_.File("netmonmbtoday.dat");
  ASSERT_EQ(Write(path, "the old day"), 1);
  {
    HeldFile reader(dir_.path() + "/netmonmbtoday.dat", false);
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(Read(path), "the old day");  // readers share
    EXPECT_EQ(Write(path, "a new day"), 0);
    EXPECT_EQ(env().files->Delete(path.c_str()), platform::kErrorSharingViolation);
    // The failed save left the target as it was and no staged file behind.
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"netmonmbtoday.dat"});
  }
  EXPECT_EQ(Read(path), "the old day");
  EXPECT_EQ(Write(path, "a new day"), 1);
  EXPECT_EQ(Read(path), "a new day");
}

TEST_F(LinuxFilesTest, AnotherProcessWritingKeepsEveryoneOut) {
  const std::wstring path = dir_.File("netmonmballday.dat");
  ASSERT_EQ(Write(path, "history"), 1);
  HeldFile writer(dir_.path() + "/netmonmballday.dat", true);
  ASSERT_TRUE(writer.holding());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(path), "<error 32>");
  EXPECT_EQ(Write(path, "other"), 0);
  // Nothing waited for the holder.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"netmonmballday.dat"});
  // A process holding the file for writing also keeps a second holder out.
  HeldFile second(dir_.path() + "/netmonmballday.dat", false);
  EXPECT_FALSE(second.holding());
}

TEST_F(LinuxFilesTest, TodayFileHeldForWritingIsLeftAloneByTheLoad) {
  CWanmeter meter(env());
  meter.SetDataDirectory(dir_.wpath().c_str());
  ASSERT_EQ(SaveToday(&meter, MakeRecord(2026, 5, 4, 1000, 2000)), 1);
  DayUsageRecord loaded = {};
  ASSERT_EQ(LoadToday(&loaded, &meter), 1);
  EXPECT_EQ(loaded.bytes_received, 1000u);
  EXPECT_EQ(loaded.bytes_sent, 2000u);
  HeldFile writer(dir_.path() + "/netmonmbtoday.dat", true);
  ASSERT_TRUE(writer.holding());
  DayUsageRecord record = MakeRecord(2000, 1, 1, 5, 6);
  EXPECT_EQ(LoadToday(&record, &meter), 0);
  EXPECT_EQ(record.bytes_received, 5u);
  EXPECT_TRUE(env().files->Exists(meter.today_file_path_));
}

// Checks a payload that the saver wrote: its serial number and a body of
// bytes that all equal the serial's low byte.
bool IsWholeSave(const std::string& payload, std::size_t length, std::uint64_t* serial) {
  if (payload.size() != length) return false;
  std::memcpy(serial, payload.data(), 8);
  for (std::size_t i = 8; i < length; ++i) {
    if (static_cast<std::uint8_t>(payload[i]) != (*serial & 0xFF)) return false;
  }
  return true;
}

TEST_F(LinuxFilesTest, AWriterKilledAnywhereLeavesTheOldOrTheNewFile) {
  // Goal: kill a saving process at many points of its saves; the target
  // must always read back whole.
  const std::string target = dir_.path() + "/netmonmballday.dat";
  const std::wstring wtarget = dir_.File("netmonmballday.dat");
  const std::size_t length = 64 * 1024;
  std::string seed(length, '\0');  // serial 0: all zero bytes
  ASSERT_EQ(Write(wtarget, seed), 1);

  std::mt19937 rng(20261222);
  int past_third_save = 0;
  for (int round = 0; round < 60; ++round) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(WANMETER_SAVER, WANMETER_SAVER, target.c_str(), std::to_string(length).c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    const auto spawned = std::chrono::steady_clock::now();
    char line[16];
    ASSERT_GT(::read(out[0], line, sizeof line), 0) << "the saver did not start";
    ::close(out[0]);
    // A kill within about as long again as three saves took, however fast
    // this build saves.
    const auto three_saves = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - spawned);
    const long window = std::max<long>(8000, three_saves.count());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % window));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: " << status;

    std::uint64_t serial = 0;
    std::string payload = Read(wtarget);
    ASSERT_TRUE(IsWholeSave(payload, length, &serial)) << "round " << round << ": " << payload.substr(0, 20);
    ASSERT_GE(serial, 3u);
    if (serial > 3) ++past_third_save;
  }
  // The kills fell among the saves, not only right after the third.
  EXPECT_GE(past_third_save, 5);
}

}  // namespace
}  // namespace wanmeter
