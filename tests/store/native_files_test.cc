// The data files on the real files of the system that runs the tests (the
// Linux files, or the Windows files), between real processes: the system's
// locks or share modes keep the sharing rule, and a save that meets another
// holder of its target fails at once and leaves the target whole. Each build
// runs these on its own backend (native_platform.h); what only one system
// can show lies in linux_files_test.cc and win32/files_contract_win32.cc.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/usage_files.h"
#include "tests/helpers/native_files.h"

namespace wanmeter {
namespace {

using testing::HeldFile;
using testing::MakeRecord;
using testing::NativeFilesTest;

TEST_F(NativeFilesTest, AnotherProcessReadingKeepsWritersOutButNotReaders) {
  const std::wstring path = dir_.File("netmonmbtoday.dat");
  ASSERT_EQ(Write(path, "the old day"), 1);
  {
    HeldFile reader(Native("netmonmbtoday.dat"), false);
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(Read(path), "the old day");  // readers share
    std::unique_ptr<platform::StagedFile> staged;
    ASSERT_EQ(env().files->StageFile(path.c_str(), &staged).code(), 0u);
    ASSERT_EQ(staged->Write("a new day", 9).code(), 0u);
    EXPECT_EQ(staged->Commit().code(), platform::kErrorSharingViolation);
    staged.reset();
    EXPECT_EQ(Write(path, "a new day"), 0);
    EXPECT_EQ(env().files->Delete(path.c_str()).code(), platform::kErrorSharingViolation);
    // The failed saves left the target as it was and no staged file behind.
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"netmonmbtoday.dat"});
    EXPECT_EQ(Read(path), "the old day");
  }
  EXPECT_EQ(Read(path), "the old day");
  EXPECT_EQ(Write(path, "a new day"), 1);
  EXPECT_EQ(Read(path), "a new day");
}

TEST_F(NativeFilesTest, AnotherProcessWritingKeepsEveryoneOut) {
  const std::wstring path = dir_.File("netmonmballday.dat");
  ASSERT_EQ(Write(path, "history"), 1);
  {
    HeldFile writer(Native("netmonmballday.dat"), true);
    ASSERT_TRUE(writer.holding());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(path), "<error 32>");
    EXPECT_EQ(Write(path, "other"), 0);
    EXPECT_EQ(env().files->Delete(path.c_str()).code(), platform::kErrorSharingViolation);
    // Nothing waited for the holder.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"netmonmballday.dat"});
    // A process holding the file for writing also keeps a second holder out.
    HeldFile second(Native("netmonmballday.dat"), false);
    EXPECT_FALSE(second.holding());
  }
  EXPECT_EQ(Read(path), "history");
}

TEST_F(NativeFilesTest, TodayFileHeldForWritingIsLeftAloneByTheLoad) {
  UsageStore store(env());
  store.SetDirectory(dir_.wpath().c_str());
  ASSERT_TRUE(SaveToday(&store, MakeRecord(2026, 5, 4, 1000, 2000)).ok());
  DayUsageRecord loaded = {};
  ASSERT_TRUE(LoadToday(&loaded, &store).ok());
  EXPECT_EQ(loaded.bytes_received, 1000u);
  EXPECT_EQ(loaded.bytes_sent, 2000u);
  HeldFile writer(Native("netmonmbtoday.dat"), true);
  ASSERT_TRUE(writer.holding());
  DayUsageRecord record = MakeRecord(2000, 1, 1, 5, 6);
  const platform::Status load = LoadToday(&record, &store);
  EXPECT_EQ(load.code(), platform::kErrorSharingViolation);
  EXPECT_TRUE(load.IsBusy());
  EXPECT_EQ(record.bytes_received, 5u);
  EXPECT_FALSE(SaveToday(&store, MakeRecord(2026, 5, 4, 1, 1)).ok());
  EXPECT_TRUE(env().files->Exists(store.today_file_path()));
}

TEST_F(NativeFilesTest, TodayAndHistoryGoThroughTheSystemsFilesAndStreams) {
  UsageStore store(env());
  store.SetDirectory(dir_.wpath().c_str());
  EXPECT_EQ(std::wstring(store.today_file_path()), dir_.File("netmonmbtoday.dat"));

  DayUsageRecord today = MakeRecord(2026, 5, 4, 123456789012ull, 42);
  today.reserved[2] = 0x5A;
  ASSERT_TRUE(SaveToday(&store, today).ok());
  DayUsageRecord loaded = {};
  ASSERT_TRUE(LoadToday(&loaded, &store).ok());
  EXPECT_EQ(std::memcmp(&loaded, &today, sizeof today), 0);
  EXPECT_EQ(Read(dir_.File("netmonmbtoday.dat")).size(), 40u);

  // 1000 days, written newest first; they come back in date order.
  HistoryList days(*env().memory);
  for (int i = 999; i >= 0; --i) {
    ASSERT_TRUE(days.Append(MakeRecord(2020 + i / 336, 1 + (i / 28) % 12, 1 + i % 28, i, 2 * i)));
  }
  ASSERT_TRUE(SaveHistory(days, &store).ok());
  EXPECT_EQ(Read(dir_.File("netmonmballday.dat")).size(), 40u * 1000);
  HistoryList back(*env().memory);
  ASSERT_TRUE(LoadHistory(&back, &store).ok());
  ASSERT_EQ(back.size(), 1000u);
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].bytes_received, i) << i;
    EXPECT_EQ(back[i].bytes_sent, 2 * i) << i;
  }
  HistoryList none(*env().memory);
  EXPECT_TRUE(SaveHistory(none, &store).ok());
  EXPECT_FALSE(env().files->Exists(store.history_file_path()));
}

TEST_F(NativeFilesTest, ARefusedSaveThatMetNoHolderIsNoSharingViolation) {
  // Goal: Windows refuses a rename over an open target and over a directory
  // with the same "access denied"; only the first is a meeting with another
  // process, on either system.
  const std::wstring path = dir_.File("netmonmbtoday.dat");
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(path)));
  std::unique_ptr<platform::StagedFile> staged;
  ASSERT_EQ(env().files->StageFile(path.c_str(), &staged).code(), 0u);
  ASSERT_EQ(staged->Write("new", 3).code(), 0u);
  EXPECT_EQ(staged->Commit().code(), platform::kErrorAccessDenied);
  staged.reset();
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"netmonmbtoday.dat"});
  std::error_code error;
  EXPECT_TRUE(std::filesystem::remove(std::filesystem::path(path), error))
      << "still the directory, and empty: " << error.message();
}

TEST_F(NativeFilesTest, NamesTakenBeforehandBesideTheTargetDoNotBlockASave) {
  // Goal: somebody who takes beforehand every name that older saves gave
  // their staged files in the module's directory, "<target>.<process
  // id>.<n>.tmp" with the numbers in decimal or in hex, must not keep the
  // meter from saving.
  const std::wstring path = dir_.File("netmonmbtoday.dat");
  const unsigned pid = static_cast<unsigned>(testing::CurrentProcessId());
  std::vector<std::wstring> squatted;
  for (unsigned n = 0; n < 1024; ++n) {
    squatted.push_back(path + L"." + std::to_wstring(pid) + L"." + std::to_wstring(n) + L".tmp");
    wchar_t hex[40];
    std::swprintf(hex, 40, L".%x.%x.tmp", pid, n);
    squatted.push_back(path + hex);
  }
  for (const std::wstring& name : squatted) {
    std::ofstream squat(std::filesystem::path(name), std::ios::binary);
    ASSERT_TRUE(squat.good());
  }
  EXPECT_EQ(Write(path, "saved all the same"), 1);
  EXPECT_EQ(Read(path), "saved all the same");
  EXPECT_EQ(Write(path, "and again"), 1);
  EXPECT_EQ(Read(path), "and again");
}

}  // namespace
}  // namespace wanmeter
