// The data files on the real Windows files, between real processes: the
// system's share modes keep the sharing rule, and a save that meets another
// holder of its target fails at once and leaves the target whole.
#include <direct.h>
#include <process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/platform.h"
#include "store/data_file.h"
#include "store/usage_files.h"
#include "tests/test_util.h"

namespace wanmeter {
namespace {

using platform::GetLastErrorCode;
using testing::HeldFile;
using testing::MakeRecord;
using testing::TempDir;

class Win32FilesTest : public ::testing::Test {
 protected:
  const platform::Env& env() { return platform_.env(); }

  int Write(const std::wstring& path, const std::string& text) {
    const std::uint8_t key = 0x11;
    return WriteDataFile(env(), path.c_str(), reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<std::uint32_t>(text.size()), &key);
  }

  std::string Read(const std::wstring& path) {
    DataFileImage image;
    if (!ReadDataFile(env(), &image, path.c_str())) {
      return "<error " + std::to_string(GetLastErrorCode()) + ">";
    }
    return std::string(reinterpret_cast<const char*>(image.payload()), image.payload_length());
  }

  std::string Native(const char* name) { return dir_.path() + "\\" + name; }

  platform::win32_backend::Win32Platform platform_;
  TempDir dir_;
};

TEST_F(Win32FilesTest, AnotherProcessReadingKeepsWritersOutButNotReaders) {
  const std::wstring path = dir_.File("netmonmbtoday.dat");
  ASSERT_EQ(Write(path, "the old day"), 1);
  {
    HeldFile reader(Native("netmonmbtoday.dat"), false);
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(Read(path), "the old day");  // readers share
    std::unique_ptr<platform::StagedFile> staged;
    ASSERT_EQ(env().files->StageFile(path.c_str(), &staged), 0u);
    ASSERT_EQ(staged->Write("a new day", 9), 0u);
    EXPECT_EQ(staged->Commit(), platform::kErrorSharingViolation);
    staged.reset();
    EXPECT_EQ(Write(path, "a new day"), 0);
    EXPECT_EQ(env().files->Delete(path.c_str()), platform::kErrorSharingViolation);
    // The failed saves left the target as it was and no staged file behind.
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"netmonmbtoday.dat"});
    EXPECT_EQ(Read(path), "the old day");
  }
  EXPECT_EQ(Write(path, "a new day"), 1);
  EXPECT_EQ(Read(path), "a new day");
}

TEST_F(Win32FilesTest, AnotherProcessWritingKeepsEveryoneOut) {
  const std::wstring path = dir_.File("netmonmballday.dat");
  ASSERT_EQ(Write(path, "history"), 1);
  {
    HeldFile writer(Native("netmonmballday.dat"), true);
    ASSERT_TRUE(writer.holding());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(path), "<error 32>");
    EXPECT_EQ(Write(path, "other"), 0);
    EXPECT_EQ(env().files->Delete(path.c_str()), platform::kErrorSharingViolation);
    // Nothing waited for the holder.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"netmonmballday.dat"});
    // A process holding the file for writing also keeps a second holder out.
    HeldFile second(Native("netmonmballday.dat"), false);
    EXPECT_FALSE(second.holding());
  }
  EXPECT_EQ(Read(path), "history");
}

TEST_F(Win32FilesTest, TodayFileHeldForWritingIsLeftAloneByTheLoad) {
  UsageStore store(env());
  store.SetDirectory(dir_.wpath().c_str());
  ASSERT_EQ(SaveToday(&store, MakeRecord(2026, 5, 4, 1000, 2000)), 1);
  HeldFile writer(Native("netmonmbtoday.dat"), true);
  ASSERT_TRUE(writer.holding());
  DayUsageRecord record = MakeRecord(2000, 1, 1, 5, 6);
  EXPECT_EQ(LoadToday(&record, &store), 0);
  EXPECT_EQ(GetLastErrorCode(), platform::kErrorSharingViolation);
  EXPECT_EQ(record.bytes_received, 5u);
  EXPECT_EQ(SaveToday(&store, MakeRecord(2026, 5, 4, 1, 1)), 0);
  EXPECT_TRUE(env().files->Exists(store.today_file_path()));
}

TEST_F(Win32FilesTest, TodayAndHistoryGoThroughTheSystemStreams) {
  UsageStore store(env());
  store.SetDirectory(dir_.wpath().c_str());
  EXPECT_EQ(std::wstring(store.today_file_path()), dir_.File("netmonmbtoday.dat"));

  DayUsageRecord today = MakeRecord(2026, 5, 4, 123456789012ull, 42);
  today.reserved[2] = 0x5A;
  ASSERT_EQ(SaveToday(&store, today), 1);
  DayUsageRecord loaded = {};
  ASSERT_EQ(LoadToday(&loaded, &store), 1);
  EXPECT_EQ(std::memcmp(&loaded, &today, sizeof today), 0);
  EXPECT_EQ(Read(dir_.File("netmonmbtoday.dat")).size(), 40u);

  // 1000 days, written newest first; they come back in date order.
  HistoryList days(*env().memory);
  for (int i = 999; i >= 0; --i) {
    ASSERT_TRUE(days.Append(MakeRecord(2020 + i / 336, 1 + (i / 28) % 12, 1 + i % 28, i, 2 * i)));
  }
  ASSERT_EQ(SaveHistory(days, &store), 1);
  EXPECT_EQ(Read(dir_.File("netmonmballday.dat")).size(), 40u * 1000);
  HistoryList back(*env().memory);
  ASSERT_EQ(LoadHistory(&back, &store), 1);
  ASSERT_EQ(back.size(), 1000u);
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].bytes_received, i) << i;
    EXPECT_EQ(back[i].bytes_sent, 2 * i) << i;
  }
  HistoryList none(*env().memory);
  EXPECT_EQ(SaveHistory(none, &store), 1);
  EXPECT_FALSE(env().files->Exists(store.history_file_path()));
}

TEST_F(Win32FilesTest, ARefusedSaveThatMetNoHolderIsNoSharingViolation) {
  // Goal: the system refuses a rename over an open target and over a
  // directory with the same "access denied"; only the first is a meeting
  // with another process.
  const std::wstring path = dir_.File("netmonmbtoday.dat");
  ASSERT_EQ(_wmkdir(path.c_str()), 0);
  std::unique_ptr<platform::StagedFile> staged;
  ASSERT_EQ(env().files->StageFile(path.c_str(), &staged), 0u);
  ASSERT_EQ(staged->Write("new", 3), 0u);
  EXPECT_EQ(staged->Commit(), platform::kErrorAccessDenied);
  staged.reset();
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"netmonmbtoday.dat"});
  EXPECT_EQ(_wrmdir(path.c_str()), 0);  // still the directory, and empty
}

TEST_F(Win32FilesTest, NamesTakenBeforehandBesideTheTargetDoNotBlockASave) {
  // Goal: somebody who takes every name of the form
  // "<target>.<process id>.<n>.tmp" in the module's directory beforehand
  // must not keep the meter from saving.
  const std::wstring path = dir_.File("netmonmbtoday.dat");
  wchar_t pid[16];
  std::swprintf(pid, 16, L"%lx", static_cast<unsigned long>(::_getpid()));
  for (unsigned n = 0; n < 1024; ++n) {
    wchar_t serial[16];
    std::swprintf(serial, 16, L"%x", n);
    FILE* squat = ::_wfopen((path + L"." + pid + L"." + serial + L".tmp").c_str(), L"wb");
    ASSERT_NE(squat, nullptr);
    std::fclose(squat);
  }
  EXPECT_EQ(Write(path, "saved all the same"), 1);
  EXPECT_EQ(Read(path), "saved all the same");
}

TEST_F(Win32FilesTest, AJoinPastTheSystemLimitGivesNoPath) {
  // A cut name would point at another file; the system's join gives none.
  const std::wstring long_dir = L"C:\\" + std::wstring(250, L'd');
  wchar_t out[300];
  env().files->JoinPath(out, 300, long_dir.c_str(), L"netmonmbtoday.dat");
  EXPECT_EQ(std::wstring(out), L"");
  env().files->JoinPath(out, 300, L"C:\\apps\\suite", L"netmonmbtoday.dat");
  EXPECT_EQ(std::wstring(out), L"C:\\apps\\suite\\netmonmbtoday.dat");
}

}  // namespace
}  // namespace wanmeter
