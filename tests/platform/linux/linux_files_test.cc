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
#include "tests/helpers/native_files.h"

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

// The descriptors of this process that lead to `path`, and whether each is
// closed when the process starts another program.
struct Descriptors {
  int open = 0;
  int inherited = 0;
};
Descriptors DescriptorsOf(const std::string& path) {
  Descriptors found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target != path) continue;
    ++found.open;
    const int fd = std::stoi(entry.path().filename().string());
    if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++found.inherited;
  }
  return found;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(LinuxFilesTest, TheInPlaceSaveKeepsOneDescriptorThatNoOtherProgramGetsAndItsEndCloses) {
  const std::string target = dir_.path() + "/netmonmbtoday.dat";
  const std::wstring wtarget = dir_.File("netmonmbtoday.dat");
  {
    platform::linux_backend::LinuxPlatform platform;
    const std::uint8_t key = 0x11;
    const std::string first(40, 'a'), second(40, 'b');
    for (const std::string* text : {&first, &second, &first, &second}) {
      ASSERT_TRUE(WriteDataFile(platform.env(), wtarget.c_str(), reinterpret_cast<const std::uint8_t*>(text->data()),
                                40, &key)
                      .ok());
    }
    const Descriptors kept = DescriptorsOf(target);
    EXPECT_EQ(kept.open, 1);
    EXPECT_EQ(kept.inherited, 0);
    // Between saves the descriptor holds no lock: another process reads.
    testing::HeldFile reader(target, "read");
    EXPECT_TRUE(reader.holding());
  }
  EXPECT_EQ(DescriptorsOf(target).open, 0);
}

TEST_F(LinuxFilesTest, ThreadsSavingAtOnceTakeTurnsOnTheKeptDescriptor) {
  const std::wstring wtarget = dir_.File("netmonmbtoday.dat");
  ASSERT_EQ(Write(wtarget, std::string(40, '0')), 1);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string text(40, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) failures[t] += 1 - Write(wtarget, text);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  const std::string last = Read(wtarget);
  ASSERT_EQ(last.size(), 40u);
  EXPECT_EQ(last, std::string(40, last[0]));
  EXPECT_TRUE(StagedNames().empty());
}

TEST_F(LinuxFilesTest, WhatHappensToTheFileBetweenTwoSavesIsSeenThroughTheKeptDescriptor) {
  // Goal: once a save has kept the today file's descriptor, the next save
  // writes through it only while the path still leads to that file as it
  // was: a file renamed over it, a move aside, a chmod by its owner, a FIFO
  // or a link put in its place each send the save the way of a first one,
  // and the kept file (still reachable here by a second name) keeps the
  // second save's bytes. Each case runs in a child as an ordinary user that
  // owns the directory (root may write a read-only file), with an alarm
  // against a wait.
  struct Change {
    const char* what;
    void (*make)(const std::string& dir, const std::string& target);
    const char* outcome;
  };
  const Change changes[] = {
      {"another file renamed over it",
       [](const std::string& dir, const std::string& target) {
         std::filesystem::copy_file(target, dir + "/new");
         ::rename((dir + "/new").c_str(), target.c_str());
       },
       "saved 1; the path holds c in the file put there; the kept file holds b"},
      {"moved aside",
       [](const std::string& dir, const std::string& target) {
         ::rename(target.c_str(), (dir + "/aside").c_str());
       },
       "saved 1; the path holds c in a new file; the kept file holds b"},
      {"deleted", [](const std::string&, const std::string& target) { ::unlink(target.c_str()); },
       "saved 1; the path holds c in a new file; the kept file holds b"},
      {"made read-only by its owner", [](const std::string&, const std::string& target) { ::chmod(target.c_str(), 0444); },
       "saved 1; the path holds c in a new file; the kept file holds b"},
      {"a FIFO put in its place",
       [](const std::string&, const std::string& target) {
         ::unlink(target.c_str());
         ::mkfifo(target.c_str(), 0600);
       },
       "saved 0; the path holds a FIFO; the kept file holds b"},
      {"a link to a file of its size put in its place",
       [](const std::string& dir, const std::string& target) {
         ::unlink(target.c_str());
         ::symlink((dir + "/kept").c_str(), target.c_str());
       },
       "saved 0; the path holds a link; the kept file holds b"},
  };
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  const std::string target = dir_.path() + "/netmonmbtoday.dat";
  const std::wstring wtarget = dir_.File("netmonmbtoday.dat");
  const auto letters = [this](const std::wstring& path) {
    const std::string payload = Read(path);
    return payload.size() == 40 && payload == std::string(40, payload[0]) ? payload.substr(0, 1) : payload;
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    std::error_code error;
    for (const std::string& name : dir_.List()) std::filesystem::remove(dir_.path() + "/" + name, error);
    ASSERT_EQ(::chown(dir_.path().c_str(), user, user), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(out[0]);
      ::alarm(10);
      std::string report;
      if (::geteuid() == 0 && (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)) {
        report = "no user";
      } else if (Write(wtarget, std::string(40, 'a')) != 1 || Write(wtarget, std::string(40, 'b')) != 1) {
        report = "the first saves failed";
      } else if (DescriptorsOf(target).open != 1) {
        report = "no descriptor kept";
      } else {
        // A second name for the kept file, whatever happens to the first.
        ::link(target.c_str(), (dir_.path() + "/kept").c_str());
        change.make(dir_.path(), target);
        const ino_t put = InodeOf(target);
        report = "saved " + std::to_string(Write(wtarget, std::string(40, 'c'))) + "; the path holds ";
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0) {
          report += "nothing";
        } else if (S_ISFIFO(st.st_mode)) {
          report += "a FIFO";
        } else if (S_ISLNK(st.st_mode)) {
          report += "a link";
        } else {
          report += letters(wtarget) + (st.st_ino == put ? " in the file put there" : " in a new file");
        }
        report += "; the kept file holds " + letters(dir_.File("kept"));
      }
      (void)!::write(out[1], report.data(), report.size());
      ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char chunk[256];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) report.append(chunk, n);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the child waited until its alarm: " << status;
    EXPECT_EQ(report, change.outcome);
    EXPECT_TRUE(StagedNames().empty());
  }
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
