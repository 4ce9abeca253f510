// A tray host and a UI host in two real Windows processes, meeting through
// the data files and the flush handshake's named semaphores. The Linux build
// runs the handshake through its command-line host, which the Windows build
// does not make (tests/module/two_process_test.cc); here a test host program
// stands in for both hosts (host_process.cc).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/module/abi_host.h"
#include "tests/win32/child_process.h"

namespace wanmeter {
namespace {

using testing::ChildProcess;
using testing::LocalDate;
using testing::ModuleHost;
using testing::TempDir;

const wchar_t kHost[] = L"wanmeter_host_process.exe";

// One "start" or "sync" line of the UI host.
struct Answer {
  std::string kind;
  int result = 1;
  long waited_ms = -1;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
};

std::vector<Answer> Answers(const std::string& output) {
  std::vector<Answer> answers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    Answer a;
    in >> a.kind;
    if (a.kind == "sync") in >> a.result;
    if (a.kind != "start" && a.kind != "sync") continue;
    in >> a.waited_ms >> a.received >> a.sent;
    answers.push_back(a);
  }
  return answers;
}

TEST(TwoProcesses, RequestSyncIsAnsweredByTheTrayAndReadsItsFigures) {
  TempDir dir;
  ModuleHost module(dir);
  ASSERT_TRUE(module.error().empty()) << module.error();
  const std::wstring module_path = std::filesystem::path(module.path()).wstring();
  DayUsageRecord today = testing::MakeRecord(0, 0, 0, 123456, 7890);
  today.date = LocalDate(0);
  testing::SeedToday(dir, today);

  ChildProcess tray(kHost, {L"tray", module_path});
  ASSERT_TRUE(tray.started());
  ASSERT_TRUE(tray.WaitForLines("metering", 1)) << tray.output();
  const int answered_before = tray.Lines("today:");

  ChildProcess ui(kHost, {L"ui", module_path, L"3"});
  ASSERT_TRUE(ui.started());
  ASSERT_EQ(ui.Wait(), 0) << ui.output();
  std::vector<Answer> answers = Answers(ui.output());
  ASSERT_EQ(answers.size(), 4u) << ui.output();
  for (const Answer& a : answers) {
    EXPECT_EQ(a.result, 1) << a.kind;
    // Answered by the tray's worker, not given up after the 500 ms wait.
    EXPECT_LT(a.waited_ms, 450) << a.kind << "\n" << ui.output();
    EXPECT_EQ(a.received, 123456u) << a.kind;
    EXPECT_EQ(a.sent, 7890u) << a.kind;
  }
  // Each flush (UiStart's and three requests) was a cycle of the tray's
  // worker, which reported its totals.
  EXPECT_TRUE(tray.WaitForLines("today:", answered_before + 4)) << tray.output();
  EXPECT_NE(tray.output().find("today: 123456 7890"), std::string::npos) << tray.output();

  tray.CloseInput();
  EXPECT_EQ(tray.Wait(), 0) << tray.output();
  EXPECT_NE(tray.output().find("stopped"), std::string::npos) << tray.output();

  // With no tray side left, a request waits out its 500 ms and then reads
  // the file as the tray left it.
  ChildProcess alone(kHost, {L"ui", module_path, L"1"});
  ASSERT_EQ(alone.Wait(), 0) << alone.output();
  answers = Answers(alone.output());
  ASSERT_EQ(answers.size(), 2u) << alone.output();
  for (const Answer& a : answers) {
    EXPECT_GE(a.waited_ms, 490) << a.kind;
    EXPECT_EQ(a.received, 123456u) << a.kind;
  }
}

}  // namespace
}  // namespace wanmeter
