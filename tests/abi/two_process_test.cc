// A tray host and a UI host in two real processes, meeting through the
// data files and the flush handshake.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/abi/abi_host.h"

namespace wanmeter {
namespace {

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
  bool WaitForLines(const std::string& prefix, int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return Count(prefix) >= count; });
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

TEST(TwoProcesses, RequestSyncIsAnsweredByTheTrayAndReadsItsFigures) {
  TempDir dir;
  ModuleHost module(dir);
  DayUsageRecord today = testing::MakeRecord(0, 0, 0, 123456, 7890);
  today.date = LocalDate(0);
  testing::SeedToday(dir, today);
  testing::ResetHandshake();

  TrayProcess tray(module.path());
  ASSERT_TRUE(tray.WaitForLines("metering", 1)) << tray.output();
  ASSERT_TRUE(module.Load());
  KeepingSink sink;
  CQorMobileUiInt* ui = module.create_ui(0, 0);
  ASSERT_EQ(ui->Init(&sink), 1);

  for (int request = 1; request <= 3; ++request) {
    const int answers = tray.Lines("today:");
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(ui->RequestSync(), 1);
    auto waited = std::chrono::steady_clock::now() - asked;
    // Answered by the tray's worker, not given up after the 500 ms wait.
    EXPECT_LT(waited, std::chrono::milliseconds(450)) << "request " << request;
    EXPECT_TRUE(tray.WaitForLines("today:", answers + 1)) << tray.output();
    UsageTotals totals = {};
    ASSERT_EQ(ui->GetToday(&totals), 1);
    EXPECT_EQ(totals.bytes_received, 123456u);
    EXPECT_EQ(totals.bytes_sent, 7890u);
  }

  const int status = tray.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(tray.output().find("stopped"), std::string::npos);

  // With no tray side left, a request waits out its 500 ms.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(ui->RequestSync(), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(490));
  ui->Release();
  testing::ResetHandshake();
}

}  // namespace
}  // namespace wanmeter
