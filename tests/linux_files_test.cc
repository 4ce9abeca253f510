// What only the Linux build can show of the data files on real files and
// real processes: writers killed at random points by SIGKILL, with the saver
// and the holder's "stage" mode, which only the Linux build makes; links at
// the staged files' old names, which Windows gives only to the privileged;
// and FIFOs, which Windows does not have. What both systems show lies in
// native_files_test.cc.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/platform.h"
#include "store/data_file.h"
#include "store/usage_files.h"
#include "tests/native_files.h"

namespace wanmeter {
namespace {

using testing::MakeRecord;
using testing::TempDir;

// On Linux the native backend is the Linux one.
class LinuxFilesTest : public testing::NativeFilesTest {
 protected:
  // The names in the directory that end in ".tmp": staged files.
  std::vector<std::string> StagedNames() {
    std::vector<std::string> names;
    for (const std::string& name : dir_.List()) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string RawContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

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
  // must always read back whole, both where a save stages and renames (a
  // history) and where it rewrites the file in place (a today file keeps
  // its size of one record).
  struct Case {
    const char* name;
    std::size_t length;
  } cases[] = {{"netmonmballday.dat", 64 * 1024}, {"netmonmbtoday.dat", sizeof(DayUsageRecord)}};
  std::mt19937 rng(20261222);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.path() + "/" + c.name;
    const std::wstring wtarget = dir_.File(c.name);
    std::string seed(c.length, '\0');  // serial 0: all zero bytes
    ASSERT_EQ(Write(wtarget, seed), 1);

    int past_third_save = 0;
    for (int round = 0; round < 60; ++round) {
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(WANMETER_SAVER, WANMETER_SAVER, target.c_str(), std::to_string(c.length).c_str(),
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
      const auto three_saves =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - spawned);
      const long window = std::max<long>(8000, three_saves.count());
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % window));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: " << status;

      std::uint64_t serial = 0;
      std::string payload = Read(wtarget);
      ASSERT_TRUE(IsWholeSave(payload, c.length, &serial))
          << "round " << round << ": " << payload.substr(0, 20);
      ASSERT_GE(serial, 3u);
      if (serial > 3) ++past_third_save;
    }
    // The kills fell among the saves, not only right after the third.
    EXPECT_GE(past_third_save, 5);

    // Each killed saver may have left its staged file; the next save that
    // gets through clears away whatever is left.
    ASSERT_EQ(Write(wtarget, std::string(c.length + 1, 'x')), 1);
    EXPECT_TRUE(StagedNames().empty());
  }
}

TEST_F(LinuxFilesTest, AFileThatKeepsItsSizeOfOneRecordIsRewrittenInPlaceUnderTheWritersLock) {
  const std::string target = dir_.path() + "/netmonmbtoday.dat";
  const std::wstring wtarget = dir_.File("netmonmbtoday.dat");
  const auto inode = [&target] {
    struct stat st;
    return ::stat(target.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const std::string first(40, 'a'), second(40, 'b'), third(40, 'c');

  ASSERT_EQ(Write(wtarget, first), 1);  // nothing there yet: staged
  const ino_t created = inode();
  ASSERT_EQ(Write(wtarget, second), 1);
  EXPECT_EQ(Read(wtarget), second);
  EXPECT_EQ(inode(), created) << "replaced instead of rewritten";

  {
    // A reader holds the file: the save fails at once and changes nothing.
    testing::HeldFile reader(target, "read");
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(Write(wtarget, third), 0);
  }
  EXPECT_EQ(Read(wtarget), second);

  // Another size is staged and renamed into place; once the size stays,
  // the saves are in place again.
  ASSERT_EQ(Write(wtarget, std::string(41, 'd')), 1);
  const ino_t restaged = inode();
  EXPECT_NE(restaged, created);
  ASSERT_EQ(Write(wtarget, third), 1);
  EXPECT_NE(inode(), restaged) << "41 bytes rewritten as 40 in place";
  const ino_t settled = inode();
  ASSERT_EQ(Write(wtarget, first), 1);
  EXPECT_EQ(inode(), settled);
  EXPECT_EQ(Read(wtarget), first);
  EXPECT_TRUE(StagedNames().empty());
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"netmonmbtoday.dat"});
}

TEST_F(LinuxFilesTest, ATodayFileItsOwnerMadeReadOnlyIsReplacedAsBefore) {
  // Root may write any file, so the save runs in a child as an ordinary
  // user that owns the directory.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
  const std::string target = dir_.path() + "/netmonmbtoday.dat";
  const std::wstring wtarget = dir_.File("netmonmbtoday.dat");
  const uid_t user = 65534;
  ASSERT_EQ(::chown(dir_.path().c_str(), user, user), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) ::_exit(10);
    if (Write(wtarget, std::string(40, 'a')) != 1) ::_exit(11);
    if (::chmod(target.c_str(), 0444) != 0) ::_exit(12);
    if (Write(wtarget, std::string(40, 'b')) != 1) ::_exit(13);
    ::_exit(Read(wtarget) == std::string(40, 'b') ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no user, 11 first save, 12 chmod, 13 second save, 14 content";
  EXPECT_TRUE(StagedNames().empty());
}

TEST_F(LinuxFilesTest, ASaveSweepsTheStagedFilesOfKilledWritersButNotOfLiveOnes) {
  const std::string target = dir_.path() + "/netmonmballday.dat";
  const std::wstring wtarget = dir_.File("netmonmballday.dat");
  ASSERT_EQ(Write(wtarget, "first"), 1);
  testing::HeldFile killed(target, "stage");
  ASSERT_TRUE(killed.holding());
  const std::vector<std::string> left_behind = StagedNames();
  killed.Kill();
  testing::HeldFile live(target, "stage");
  ASSERT_TRUE(live.holding());
  ASSERT_EQ(left_behind.size(), 1u);
  ASSERT_EQ(StagedNames().size(), 2u);

  EXPECT_EQ(Write(wtarget, "second"), 1);
  EXPECT_EQ(Read(wtarget), "second");
  const std::vector<std::string> staged = StagedNames();
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_NE(staged[0], left_behind[0]);
  // The other process's save goes through after ours.
  EXPECT_EQ(live.Finish(), 0);
  EXPECT_EQ(RawContent(target), "staged by another process");
  EXPECT_TRUE(StagedNames().empty());
}

TEST_F(LinuxFilesTest, NamesTakenBeforehandBesideTheTargetNeitherBlockNorRedirectASave) {
  // Goal: in a directory that others may write, somebody who takes every
  // name of the form "<target>.<pid>.<n>.tmp" beforehand, some of them as
  // links to another file, must neither keep the meter from saving nor make
  // it write anywhere else (the names without links: native_files_test.cc).
  const std::string target = dir_.path() + "/netmonmbtoday.dat";
  const std::wstring wtarget = dir_.File("netmonmbtoday.dat");
  const std::string victim = dir_.path() + "/victim";
  { std::ofstream(victim) << "not the meter's"; }
  const std::string prefix = target + "." + std::to_string(::getpid()) + ".";
  for (int n = 0; n < 4096; ++n) {
    const std::string name = prefix + std::to_string(n) + ".tmp";
    if (n % 8 == 0) {
      ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
    } else {
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  EXPECT_EQ(Write(wtarget, "saved all the same"), 1);
  EXPECT_EQ(Read(wtarget), "saved all the same");
  EXPECT_EQ(Write(wtarget, "and again"), 1);
  EXPECT_EQ(Read(wtarget), "and again");
  EXPECT_EQ(RawContent(victim), "not the meter's");
  struct stat st;
  ASSERT_EQ(::lstat((prefix + "0.tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the sweep removes no link either
}

// Something other than a regular file at a data path, made by the test.
struct Intruder {
  const char* what;
  std::function<void(const std::string& dir, const std::string& path)> make;
  // The type that lstat must still find at the path afterwards.
  mode_t kind;
};

const Intruder kIntruders[] = {
    {"a FIFO", [](const std::string&, const std::string& path) { ::mkfifo(path.c_str(), 0600); }, S_IFIFO},
    {"a directory", [](const std::string&, const std::string& path) { ::mkdir(path.c_str(), 0700); },
     S_IFDIR},
    {"a link to a FIFO",
     [](const std::string& dir, const std::string& path) {
       ::mkfifo((dir + "/elsewhere").c_str(), 0600);
       ::symlink((dir + "/elsewhere").c_str(), path.c_str());
     },
     S_IFLNK},
};

TEST_F(LinuxFilesTest, WhatIsNoRegularFileAtADataPathIsNeverWaitedOnNorWrittenThrough) {
  // Goal: every load and save of either file meets the intruder without
  // waiting on it, counts it as unreadable for now (never as damage) and
  // leaves it as it is. Each run happens in a child process that an alarm
  // ends, so that a wait shows as a failure instead of a hang.
  for (const Intruder& intruder : kIntruders) {
    for (const char* name : {"netmonmbtoday.dat", "netmonmballday.dat"}) {
      SCOPED_TRACE(std::string(intruder.what) + " at " + name);
      const std::string path = dir_.path() + "/" + name;
      const bool is_today = std::strcmp(name, "netmonmbtoday.dat") == 0;
      intruder.make(dir_.path(), path);
      const std::vector<std::string> before = dir_.List();

      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(out[0]);
        ::alarm(5);
        std::string report;
        platform::linux_backend::LinuxPlatform platform;
        UsageStore store(platform.env());
        store.SetDirectory(dir_.wpath().c_str());
        const wchar_t* wpath = is_today ? store.today_file_path() : store.history_file_path();
        DataFileImage image;
        const platform::Status status = ReadDataFile(platform.env(), &image, wpath);
        report += "read " + std::to_string(status.ok() ? 1 : 0) + " error " + std::to_string(status.code());
        for (bool writer : {false, true}) {
          store.set_writes_data_files(writer);
          DayUsageRecord record = MakeRecord(2000, 1, 1, 5, 6);
          HistoryList list(*platform.env().memory);
          int loaded = (is_today ? LoadToday(&record, &store) : LoadHistory(&list, &store)).ok() ? 1 : 0;
          report += std::string(writer ? ", writer" : ", reader") + " load " + std::to_string(loaded);
        }
        HistoryList days(*platform.env().memory);
        days.Append(MakeRecord(2026, 5, 3, 1, 2));
        int saved =
            (is_today ? SaveToday(&store, MakeRecord(2026, 5, 4, 1, 2)) : SaveHistory(days, &store)).ok() ? 1
                                                                                                          : 0;
        report += ", save " + std::to_string(saved);
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
      }
      ::close(out[1]);
      std::string report;
      char chunk[256];
      for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) report.append(chunk, n);
      ::close(out[0]);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status)) << "the child waited until its alarm: " << status;
      EXPECT_EQ(report, "read 0 error 5, reader load 0, writer load 0, save 0");

      struct stat st;
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, intruder.kind);
      if (intruder.kind == S_IFLNK) {
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
      }
      // Nothing moved aside, nothing staged left behind.
      EXPECT_EQ(dir_.List(), before);
      std::error_code error;
      std::filesystem::remove_all(path, error);
      std::filesystem::remove(dir_.path() + "/elsewhere", error);
    }
  }
}

}  // namespace
}  // namespace wanmeter
