// A tray host and a UI host in real processes, meeting through the data
// files and the flush handshake, each test in a mount namespace of its own so
// that the named objects they meet through are theirs alone. The tray is the
// command-line host, which only the Linux build makes, and the machine trees
// and the place of the named objects are Linux's own; the Windows build runs
// the handshake with a test host program (tests/win32/two_process_test.cc).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "tests/helpers/proc_wait.h"
#include "tests/module/abi_host.h"
#include "tests/module/private_mounts.h"
#include "tests/host/host_process.h"

namespace wanmeter {
namespace {

using testing::InPrivateMounts;
using testing::KeepingSink;
using testing::LocalDate;
using testing::ModuleHost;
using testing::TempDir;

// The command-line host running `tray` on a copy of the module; its output
// lines are collected as they come.
class TrayProcess {
 public:
  explicit TrayProcess(const std::string& module) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(WANMETER_HOST_FILE, WANMETER_HOST_FILE, "--module", module.c_str(), "tray",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buf[256];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
      ::close(fd);
    });
  }
  ~TrayProcess() {
    if (pid_ > 0 && !ended_) Stop();
    if (reader_.joinable()) reader_.join();
  }
  // Waits until the output holds `count` lines that start with `prefix`.
  bool WaitForLines(const std::string& prefix, int count,
                    std::chrono::milliseconds real_cap = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, real_cap, [&] { return Count(prefix) >= count; });
  }
  int Lines(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(mutex_);
    return Count(prefix);
  }
  std::string output() {
    std::lock_guard<std::mutex> hold(mutex_);
    return output_;
  }
  // SIGTERM, as a session's end sends it; returns the exit status.
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    // The last lines are the tray's once its output has been read to the end.
    if (reader_.joinable()) reader_.join();
    return status;
  }

 private:
  int Count(const std::string& prefix) const {
    int n = 0;
    for (std::size_t at = 0; (at = output_.find(prefix, at)) != std::string::npos; at += prefix.size()) {
      if (at == 0 || output_[at - 1] == '\n') ++n;
    }
    return n;
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
};

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

// Runs the command-line host with `arguments` to its end, or ends it after
// 20 s, so that a tray that should have refused to start cannot hang the test.
HostRun RunHost(const std::string& arguments) {
  TempDir scratch;
  const std::string err_file = scratch.path() + "/stderr";
  const std::string command =
      "timeout -s KILL 20 " + std::string(WANMETER_HOST_FILE) + " " + arguments + " 2>" + err_file;
  HostRun run;
  auto started = std::chrono::steady_clock::now();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  const int status = ::pclose(pipe);
  run.took = std::chrono::steady_clock::now() - started;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_file);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return run;
}

// A copy of a checked-in machine tree (sys and run), removed with its
// content when the object goes.
class MachineTree {
 public:
  explicit MachineTree(const std::string& fixture) {
    std::filesystem::copy(
        std::string(WANMETER_SYSFS_FIXTURES) + "/" + fixture, dir_.path(),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  }
  ~MachineTree() {
    std::error_code ignored;
    for (const char* top : {"sys", "run", "proc", "dev"}) {
      std::filesystem::remove_all(dir_.path() + "/" + top, ignored);
    }
  }
  std::string path(const std::string& rel) const { return dir_.path() + "/" + rel; }
  void Write(const std::string& rel, const std::string& text) const {
    std::ofstream(path(rel)) << text << "\n";
  }
  std::uint64_t Read(const std::string& rel) const {
    std::uint64_t value = 0;
    std::ifstream(path(rel)) >> value;
    return value;
  }

 private:
  TempDir dir_;
};

// The tray meters the LTE stick of a machine tree, and the test moves its
// counters before each request: only a flush that the tray saved before it
// answered shows them to the UI side.
TEST(TwoProcesses, RequestSyncIsAnsweredByTheTrayAndReadsItsFigures) {
  MachineTree machine("lte_qmi");
  machine.Write("sys/class/net/wwan0/speed", "21");
  const std::string runtime = machine.path("run/user/" + std::to_string(::geteuid()));
  std::filesystem::create_directories(runtime);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  const std::string rx = "sys/class/net/wwan0/statistics/rx_bytes";
  const std::string tx = "sys/class/net/wwan0/statistics/tx_bytes";

  std::string why = InPrivateMounts({machine.path("run"), machine.path("sys")}, [&] {
    TempDir dir;
    ModuleHost module(dir);
    DayUsageRecord today = testing::MakeRecord(0, 0, 0, 123456, 7890);
    today.date = LocalDate(0);
    testing::SeedToday(dir, today);

    TrayProcess tray(module.path());
    ASSERT_TRUE(tray.WaitForLines("metering", 1)) << tray.output();
    ASSERT_TRUE(module.Load());
    KeepingSink sink;
    CQorMobileUiInt* ui = module.create_ui(0, 0);
    ASSERT_EQ(ui->Init(&sink), 1);

    std::uint64_t received = 123456, sent = 7890;
    for (int request = 1; request <= 3; ++request) {
      const int answers = tray.Lines("today:");
      machine.Write(rx, std::to_string(machine.Read(rx) + 1000));
      machine.Write(tx, std::to_string(machine.Read(tx) + 100));
      received += 1000;
      sent += 100;
      EXPECT_EQ(ui->RequestSync(), 1);
      // Answered by the tray's worker once it had saved the traffic, not
      // given up after the 500 ms wait: the figures are the tray's.
      UsageTotals totals = {};
      ASSERT_EQ(ui->GetToday(&totals), 1);
      EXPECT_EQ(totals.bytes_received, received) << "request " << request;
      EXPECT_EQ(totals.bytes_sent, sent) << "request " << request;
      EXPECT_TRUE(tray.WaitForLines("today:", answers + 1)) << tray.output();
    }

    const int status = tray.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(tray.output().find("stopped"), std::string::npos);

    // With no tray side left, a request waits out its 500 ms.
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(ui->RequestSync(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(490));
    ui->Release();
  });
  if (!why.empty()) GTEST_SKIP() << "no mount namespace of its own: " << why;
}

// Goal: a flush that no tray answered in time, answered late by a tray that
// starts after it, must not answer the next request before a cycle has
// saved that request's figures. A UI side that stays open, as a UI host
// does, keeps the names and so the request alive for the tray. The tray
// meters the LTE stick of a machine tree, whose counters the test moves.
TEST(TwoProcesses, ALateAnswerDoesNotAnswerTheNextRequest) {
  MachineTree machine("lte_qmi");
  machine.Write("sys/class/net/wwan0/speed", "21");
  const std::string runtime = machine.path("run/user/" + std::to_string(::geteuid()));
  std::filesystem::create_directories(runtime);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  const std::string rx = "sys/class/net/wwan0/statistics/rx_bytes";
  const std::string tx = "sys/class/net/wwan0/statistics/tx_bytes";

  std::string why = InPrivateMounts({machine.path("run"), machine.path("sys")}, [&] {
    TempDir dir;
    ModuleHost module(dir);
    const std::string today = "--module " + module.path() + " today";
    ASSERT_TRUE(module.Load());
    KeepingSink sink;
    CQorMobileUiInt* ui = module.create_ui(0, 0);
    ASSERT_EQ(ui->Init(&sink), 1);

    // No tray: the UI waits out its 500 ms, and its request stays.
    HostRun first = RunHost(today);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_GE(first.took, std::chrono::milliseconds(490));
    EXPECT_NE(first.out.find("today: received 0 B, sent 0 B"), std::string::npos) << first.out;

    // The tray answers that request at once, long before its first
    // ten-second cycle, and so leaves an answer that nobody waits for.
    TrayProcess tray(module.path());
    ASSERT_TRUE(tray.WaitForLines("metering", 1)) << tray.output();
    ASSERT_TRUE(tray.WaitForLines("today:", 1, std::chrono::seconds(5))) << tray.output();
    ASSERT_EQ(tray.Lines("today:"), 1) << tray.output();

    // Traffic after that cycle, which only a new cycle saves.
    machine.Write(rx, std::to_string(machine.Read(rx) + 900));
    machine.Write(tx, std::to_string(machine.Read(tx) + 100));
    HostRun second = RunHost(today);
    EXPECT_EQ(second.status, 0) << second.err;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(second.took);
    EXPECT_NE(second.out.find("today: received 900 B, sent 100 B"), std::string::npos)
        << second.out << " after " << took.count() << " ms";
    EXPECT_TRUE(tray.WaitForLines("today: received 900 B, sent 100 B", 1)) << tray.output();

    const int status = tray.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ui->Release();
    // The handshake lay in the runtime directory of the user.
    EXPECT_TRUE(std::filesystem::is_directory(runtime + "/wanmeter"));
  });
  if (!why.empty()) GTEST_SKIP() << "no mount namespace of its own: " << why;
}

// Goal: requests of UI sides that have all ended end with them, as kernel
// objects do, even where the objects are files that stay: a tray that
// starts afterwards finds nothing to answer and runs its first cycle ten
// seconds after its start, not at once. The second UI side is killed in
// the middle of its wait, so a holder that never closed counts as gone.
TEST(TwoProcesses, RequestsOfUiSidesThatAllEndedDoNotOutliveThem) {
  std::string why = InPrivateMounts({}, [] {
    TempDir dir;
    ModuleHost module(dir);
    HostRun asked = RunHost("--module " + module.path() + " today");
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_GE(asked.took, std::chrono::milliseconds(490)) << "nobody answered";
    // Killed while it waits for its answer, with its request in the count.
    const pid_t waiting = ::fork();
    ASSERT_GE(waiting, 0);
    if (waiting == 0) {
      ::execl(WANMETER_HOST_FILE, WANMETER_HOST_FILE, "--module", module.path().c_str(), "today",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // It has put its request in the count once it waits for the answer.
    EXPECT_TRUE(testing::WaitUntilInSystemCall(waiting, {SYS_ppoll})) << "it never waited for an answer";
    ::kill(waiting, SIGKILL);
    int killed = 0;
    ASSERT_EQ(::waitpid(waiting, &killed, 0), waiting);
    ASSERT_TRUE(WIFSIGNALED(killed)) << "it ended before the kill: " << killed;

    TrayProcess tray(module.path());
    ASSERT_TRUE(tray.WaitForLines("metering", 1)) << tray.output();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(tray.WaitForLines("today:", 1, std::chrono::seconds(15))) << tray.output();
    const auto first = std::chrono::steady_clock::now() - started;
    EXPECT_GE(first, std::chrono::milliseconds(9500)) << "a left-over request was answered";
    EXPECT_EQ(tray.Lines("today:"), 1) << tray.output();
    const int status = tray.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  });
  if (!why.empty()) GTEST_SKIP() << "no mount namespace of its own: " << why;
}

// Goal: another user who takes first the name in the shared /dev/shm that
// the meter once used for its named objects, with a folder or a link, which
// the owner cannot remove from the sticky folder, keeps no tray from metering
// and no view from its flush: the objects lie beside the data files.
TEST(TwoProcesses, AnotherUsersFolderOrLinkInDevShmKeepsNeitherTrayNorFlushAway) {
  testing::OtherUser other;
  if (!other.ok()) GTEST_SKIP() << other.why();
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a folder");
    std::string why = InPrivateMounts({}, [&] {
      TempDir dir;
      ModuleHost module(dir);
      // No runtime directory under the empty /run.
      const std::string squat = "/dev/shm/wanmeter-" + std::to_string(::geteuid());
      ASSERT_EQ(other.Run([&] { return link ? ::symlink("/tmp", squat.c_str()) : ::mkdir(squat.c_str(), 0700); }),
                0);
      TrayProcess tray(module.path());
      ASSERT_TRUE(tray.WaitForLines("metering", 1)) << tray.output();
      HostRun today = RunHost("--module " + module.path() + " today");
      EXPECT_EQ(today.status, 0) << today.err;
      EXPECT_EQ(today.err, "wanmeter: the running tray answered the flush; these are its figures\n");
      const int status = tray.Stop();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      struct stat place;
      ASSERT_EQ(::lstat((dir.path() + "/named-objects").c_str(), &place), 0);
      EXPECT_TRUE(S_ISDIR(place.st_mode));
      EXPECT_EQ(place.st_mode & 07777, 0700u);
      // The other user's name is left as it was, and nothing was made there.
      struct stat squatted;
      ASSERT_EQ(::lstat(squat.c_str(), &squatted), 0);
      EXPECT_EQ(static_cast<int>(squatted.st_uid), other.uid());
      if (!link) {
        EXPECT_TRUE(std::filesystem::is_empty(squat));
      }
    });
    if (!why.empty()) GTEST_SKIP() << "no mount namespace of its own: " << why;
  }
}

// Goal: where no place for the named objects can be had (here another user
// made the folder first in a data directory that others may write), the
// tray meters and saves all the same, and it and `today` say that there is
// no flush.
TEST(TwoProcesses, WithoutAPlaceForItsSemaphoresTheTrayMetersAndTheViewsSaySo) {
  testing::OtherUser other;
  if (!other.ok()) GTEST_SKIP() << other.why();
  std::string why = InPrivateMounts({}, [&] {
    TempDir dir;
    ModuleHost module(dir);
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::string place = dir.path() + "/named-objects";
    ASSERT_EQ(other.Run([&] { return ::mkdir(place.c_str(), 0700); }), 0);
    const std::string refusal = place + " belongs to uid " + std::to_string(other.uid()) + ", not to you";

    testing::HostProcess tray({"--module", module.path(), "tray"});
    ASSERT_TRUE(tray.started()) << tray.setup_error();
    ASSERT_TRUE(tray.WaitForOutput("metering", std::chrono::seconds(20))) << tray.out() << tray.err();
    EXPECT_NE(tray.err().find("wanmeter: no flush handshake: " + refusal +
                              "; the tray meters and saves all the same"),
              std::string::npos)
        << tray.err();
    HostRun today = RunHost("--module " + module.path() + " today");
    EXPECT_EQ(today.status, 0) << today.err;
    EXPECT_EQ(today.err, "wanmeter: no flush could be asked of a running tray (" + refusal +
                             "), and no figures have been saved today\n");
    EXPECT_NE(today.out.find("today: received 0 B"), std::string::npos) << today.out;
    tray.Signal(SIGTERM);
    ASSERT_TRUE(tray.Wait(std::chrono::seconds(20)));
    EXPECT_EQ(tray.exit_status(), 0) << tray.err();
    EXPECT_NE(tray.out().find("today at stop"), std::string::npos) << tray.out();
  });
  if (!why.empty()) GTEST_SKIP() << "no mount namespace of its own: " << why;
}

}  // namespace
}  // namespace wanmeter
