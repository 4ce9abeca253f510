// The tray host's watch over the today file, on real files with the time
// given by the test, and what it can tell of what stands in a save's way.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/common/data_files.h"
#include "host/tray/save_watch.h"
#include "platform/linux/platform.h"
#include "store/data_file.h"
#include "store/usage_files.h"
#include "tests/module/abi_host.h"
#include "tests/host/host_process.h"
#include "tests/helpers/core_fixture.h"

namespace wanmeter {
namespace {

using host::SaveWatch;
using testing::LocalDate;
using testing::TempDir;
using namespace std::chrono_literals;

class SaveWatchTest : public ::testing::Test {
 protected:
  void SaveToday(const SYSTEMTIME& day, std::uint64_t received, std::uint64_t sent) {
    DayUsageRecord record = testing::MakeRecord(day.wYear, day.wMonth, day.wDay, received, sent);
    std::wstring path(path_.begin(), path_.end());
    ASSERT_TRUE(WriteDataFile(platform_.env(), path.c_str(), reinterpret_cast<const std::uint8_t*>(&record),
                              sizeof record, &kScrambleKey)
                    .ok());
  }

  // Rewrites the today file in place, as the meter's save at each cycle
  // does (the same file, the same size, new figures), or puts a new file
  // in its place, as a rollover does.
  void SaveTodayImage(const SYSTEMTIME& day, std::uint64_t received, std::uint64_t sent, bool in_place) {
    const std::string staged = path_ + ".image";
    DayUsageRecord record = testing::MakeRecord(day.wYear, day.wMonth, day.wDay, received, sent);
    std::wstring wide(staged.begin(), staged.end());
    ASSERT_TRUE(WriteDataFile(platform_.env(), wide.c_str(), reinterpret_cast<const std::uint8_t*>(&record),
                              sizeof record, &kScrambleKey)
                    .ok());
    if (!in_place) {
      ASSERT_EQ(::rename(staged.c_str(), path_.c_str()), 0);
      return;
    }
    std::ifstream in(staged, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(staged);
    ASSERT_EQ(std::filesystem::file_size(path_), image.size());
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
    ::close(fd);
  }

  TempDir dir_;
  const std::string path_ = dir_.path() + "/netmonmbtoday.dat";
  platform::linux_backend::LinuxPlatform platform_;
  SaveWatch watch_{path_, 60s};
  const SaveWatch::Clock::time_point t0_ = SaveWatch::Clock::now();
  const SYSTEMTIME today_ = LocalDate(0);
};

TEST_F(SaveWatchTest, SaysOnceWhenTheFileLagsPastTheLimitAndOnceWhenItCatchesUp) {
  EXPECT_EQ(watch_.Check(t0_), "") << "nothing reported yet";
  // A meter without traffic writes no file, and nothing is missing.
  watch_.Report({0, 0}, today_);
  EXPECT_EQ(watch_.Check(t0_), "");
  EXPECT_EQ(watch_.Check(t0_ + 600s), "");

  // Figures that no file holds: quiet up to the limit, then one line.
  watch_.Report({1000, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_), "");
  EXPECT_EQ(watch_.Check(t0_ + 59s), "");
  const std::string lag = watch_.Check(t0_ + 61s);
  EXPECT_EQ(lag, "today's figures have not reached " + path_ +
                     " for 61 s: what stands in the way cannot be told from here");
  watch_.Report({1100, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 70s), "") << "said twice";

  SaveToday(today_, 1100, 10);
  EXPECT_EQ(watch_.Check(t0_ + 71s), "today's figures are saved in " + path_ + " again");
  EXPECT_EQ(watch_.Check(t0_ + 72s), "");
  watch_.Report({1100, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 80s), "");
}

TEST_F(SaveWatchTest, ReadsTheFileAtMostOnceInHalfTheLimitWhileItKeepsUp) {
  SaveToday(today_, 1000, 10);
  watch_.Report({1000, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_), "");
  // From here on no file holds the figures; the looks 10 and 20 s after the
  // last one are left out, the one at 30 s finds the lag.
  std::filesystem::remove(path_);
  watch_.Report({2000, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 10s), "");
  watch_.Report({3000, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 20s), "");
  watch_.Report({4000, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 30s), "");
  EXPECT_EQ(watch_.Check(t0_ + 89s), "") << "the lag was counted from a look that was left out";
  EXPECT_EQ(watch_.Check(t0_ + 91s), "today's figures have not reached " + path_ +
                                         " for 61 s: what stands in the way cannot be told from here");
}

TEST_F(SaveWatchTest, SeesTheSavesInPlaceOfEachCycleAndTheLagWhenTheyStop) {
  // Goal: the meter rewrites the today file in place at each cycle with
  // traffic. While it does the watch stays quiet; once the saves stop (the
  // file keeps its last figures, its inode and its time) the lag is seen
  // within the limit and a half, and the next save in place ends it.
  SaveToday(today_, 1000, 10);
  watch_.Report({1000, 10}, today_);
  ASSERT_EQ(watch_.Check(t0_), "");
  for (int look = 1; look <= 3; ++look) {
    SCOPED_TRACE(look);
    SaveTodayImage(today_, 1000 + look * 100, 10, true);
    watch_.Report({1000u + look * 100, 10}, today_);
    EXPECT_EQ(watch_.Check(t0_ + look * 30s), "");
  }
  // No save from here on; a look each half a limit.
  watch_.Report({2000, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 120s), "");
  watch_.Report({2100, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 150s), "");
  watch_.Report({2200, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 181s), "today's figures have not reached " + path_ +
                                          " for 61 s: what stands in the way cannot be told from here");
  SaveTodayImage(today_, 2200, 10, true);
  EXPECT_EQ(watch_.Check(t0_ + 191s), "today's figures are saved in " + path_ + " again");
  // Another file put in the today file's place just now (not a save of the
  // cycle, which rewrites the file in place), with figures short of those
  // reported: it is read, and the lag is seen.
  SaveTodayImage(today_, 2250, 10, false);
  watch_.Report({2300, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 221s), "");
  watch_.Report({2400, 10}, today_);
  EXPECT_EQ(watch_.Check(t0_ + 282s), "today's figures have not reached " + path_ +
                                          " for 61 s: what stands in the way cannot be told from here");
}

TEST_F(SaveWatchTest, OnlyTodaysRecordWithAtLeastTheReportedFiguresHoldsThem) {
  struct Case {
    const char* name;
    SYSTEMTIME day;
    std::uint64_t received, sent;
    bool holds;
  } cases[] = {
      {"the same figures", LocalDate(0), 500, 50, true},
      {"a later cycle's figures", LocalDate(0), 600, 51, true},
      {"fewer bytes received", LocalDate(0), 499, 50, false},
      {"fewer bytes sent", LocalDate(0), 900, 49, false},
      {"yesterday's larger figures", LocalDate(1), 9000, 900, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveWatch watch(path_, 0s);
    SaveToday(c.day, c.received, c.sent);
    watch.Report({500, 50}, today_);
    const std::string line = watch.Check(t0_);
    if (c.holds) {
      EXPECT_EQ(line, "");
    } else {
      EXPECT_NE(line.find("have not reached"), std::string::npos) << line;
    }
  }
}

TEST_F(SaveWatchTest, ATodayFileLargerThanItsBufferIsJudgedByItsLastLeadingRecord) {
  // Goal: a today file of many records (never this meter's, which writes
  // one) does not fit the watch's buffer and is read the allocating way,
  // with the same rule: the last record of the leading run counts.
  struct Case {
    const char* name;
    SYSTEMTIME last_day;
    bool holds;
  } cases[] = {
      {"today's figures last", LocalDate(0), true},
      {"yesterday's figures last", LocalDate(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DayUsageRecord> records(12, testing::MakeRecord(2020, 1, 1, 1, 1));
    records.push_back(testing::MakeRecord(c.last_day.wYear, c.last_day.wMonth, c.last_day.wDay, 500, 50));
    DayUsageRecord cut = records.back();
    cut.size = 0;
    records.push_back(cut);  // the leading run ends before this one
    std::wstring path(path_.begin(), path_.end());
    ASSERT_TRUE(WriteDataFile(platform_.env(), path.c_str(), reinterpret_cast<const std::uint8_t*>(records.data()),
                              static_cast<std::uint32_t>(records.size() * sizeof(DayUsageRecord)), &kScrambleKey)
                    .ok());
    ASSERT_GT(std::filesystem::file_size(path_), platform::kMaxInPlaceBytes);
    SaveWatch watch(path_, 0s);
    watch.Report({500, 50}, today_);
    EXPECT_EQ(watch.Check(t0_).empty(), c.holds);
  }
}

TEST_F(SaveWatchTest, ReportsAndLooksThatFindTheFileInStepTakeNothingFromTheHeap) {
  // Goal: a tray runs all day; once it runs, a cycle's report and the look
  // at the today file that finds it in step allocate nothing. With no limit
  // the watch looks at every report, which the lag seen at the end shows.
  SaveWatch watch(path_, 0s);
  SaveToday(today_, 1000, 10);
  watch.Report({1000, 10}, today_);
  ASSERT_EQ(watch.Check(t0_), "");
  for (int cycle = 1; cycle <= 5; ++cycle) {
    SCOPED_TRACE(cycle);
    SaveToday(today_, 1000 + cycle, 10);
    const std::size_t before = testing::HeapAllocations();
    watch.Report({1000u + cycle, 10}, today_);
    const bool quiet = watch.Check(t0_ + cycle * 10s).empty();
    EXPECT_EQ(testing::HeapAllocations(), before);
    EXPECT_TRUE(quiet);
  }
  watch.Report({2000, 10}, today_);
  EXPECT_NE(watch.Check(t0_ + 60s).find("have not reached"), std::string::npos);
}

// Runs `describe` in a child with a mount namespace of its own, where the
// test may mount what a save would meet; the child's answer.
template <typename Describe>
std::string InPrivateMounts(Describe describe, std::string* skipped) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string answer = "unshare failed";
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      answer = describe();
    }
    ssize_t ignored = ::write(pipe_fds[1], answer.data(), answer.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (answer == "unshare failed") *skipped = answer;
  return answer;
}

TEST(SaveObstacleTest, NamesWhatStandsAtThePathOrInTheWay) {
  TempDir dir;
  const std::string folder = dir.path() + "/folder.dat", fifo = dir.path() + "/fifo.dat";
  const std::string held = dir.path() + "/held.dat", free = dir.path() + "/free.dat";
  testing::Planted planted(folder);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  { std::ofstream(held) << "x"; }
  testing::HeldFile reader(held, false);
  ASSERT_TRUE(reader.holding());
  struct Case {
    std::string path;
    std::string said;
  } cases[] = {
      {folder, "a directory stands at " + folder},
      {fifo, "a FIFO stands at " + fifo},
      {"/dev/null", "a character device node stands at /dev/null"},
      {dir.path() + "/gone/netmonmbtoday.dat", "the directory " + dir.path() + "/gone is missing"},
      {held, " (wanmeter_test_h) holds " + held},
      {free, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string said = host::DescribeSaveObstacle(c.path);
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
  }
  EXPECT_EQ(host::DescribeSaveObstacle(held).rfind("process ", 0), 0u);
}

TEST(SaveObstacleTest, NamesADirectoryOnAReadOnlyOrFullFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  TempDir dir;
  const std::string path = dir.path() + "/netmonmbtoday.dat";
  std::string skipped;
  const std::string read_only = InPrivateMounts(
      [&] {
        if (::mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
          return std::string("unshare failed");
        }
        return host::DescribeSaveObstacle(path);
      },
      &skipped);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(read_only, dir.path() + " is on a read-only file system");

  const std::string full = InPrivateMounts(
      [&] {
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,nr_inodes=64") != 0) {
          return std::string("unshare failed");
        }
        // Fill the file system to its last block.
        int fd = ::open((dir.path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        ::close(fd);
        return host::DescribeSaveObstacle(path);
      },
      &skipped);
  EXPECT_EQ(full, "no space is left on the file system of " + dir.path());
}

}  // namespace
}  // namespace wanmeter
