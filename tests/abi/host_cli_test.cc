// The command-line host as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "tests/abi/abi_host.h"

namespace wanmeter {
namespace {

using testing::TempDir;

// What one run of the host left behind. The status is its exit code, or -1 when the pipe could not
// be opened or the command did not exit normally.
struct HostRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the host through the shell, which splits the arguments at spaces. Only stdout comes through
// the pipe; stderr goes to a scratch file, so neither stream can block the other.
HostRun Host(const std::string& arguments) {
  TempDir scratch;
  std::string err_file = scratch.path() + "/stderr";
  std::string command = std::string(WANMETER_HOST_FILE) + " " + arguments + " 2>" + err_file;
  HostRun run{-1, "", ""};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read only after pclose has waited for the command, when its stderr is complete.
  std::ifstream err(err_file);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return run;
}

// Status 2 marks a command line the host rejects, 1 a well-formed command that fails. 2026-02-30
// has the right shape but names no day, so checking the pattern alone would not pass.
TEST(HostCli, ErrorsSayWhatIsWrongAndFail) {
  TempDir dir;
  struct Case {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"--module " + dir.path() + "/missing.so today", 1, "cannot load the module"},
      {"history --from 2026-02-30", 2, "not a date"},
      {"history --to yesterday", 2, "not a date"},
      {"inspect " + dir.path() + "/none.dat", 1, "cannot read"},
      {"frobnicate", 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    HostRun run = Host(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

void HistoryAndInspectOfSeededFiles() {
  TempDir dir;
  testing::ModuleHost module(dir);
  // Stored newest first, so the ascending CSV below shows that the days were sorted after reading.
  std::vector<DayUsageRecord> days = {testing::MakeRecord(2026, 3, 2, 2048, 10),
                                      testing::MakeRecord(2026, 3, 1, 1000, 20)};
  std::vector<std::uint8_t> file =
      testing::BuildContainer(testing::RecordBytes(days), {.scramble_flag = 1, .key = 0x42});
  const std::string history = dir.path() + "/netmonmballday.dat";
  {
    // The inner scope closes the stream, so the whole file is on disk before a host process opens
    // it.
    std::ofstream out(history, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  // The data files lie beside the module, so naming this copy makes the host read the seeded
  // history.
  const std::string with_module = "--module " + module.path() + " ";

  HostRun csv = Host(with_module + "history --csv");
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "date,bytes_received,bytes_sent\n2026-03-01,1000,20\n2026-03-02,2048,10\n");
  // Both bounds are inclusive: from 2026-03-02 keeps that day and drops 03-01, while the text run
  // up to 03-01 still counts one day.
  HostRun json = Host(with_module + "history --json --from 2026-03-02 --to 2026-03-31");
  EXPECT_EQ(json.out, "[\n  {\"date\": \"2026-03-02\", \"bytes_received\": 2048, \"bytes_sent\": 10}\n]\n");
  HostRun text = Host(with_module + "history --to 2026-03-01");
  EXPECT_NE(text.out.find("2026-03-01  received"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("1 day  received"), std::string::npos) << text.out;

  HostRun inspect = Host("inspect " + history);
  EXPECT_EQ(inspect.status, 0);
  EXPECT_NE(inspect.out.find("checksum:        stored"), std::string::npos);
  EXPECT_NE(inspect.out.find("holds"), std::string::npos);
  EXPECT_NE(inspect.out.find("2026-03-02 09:00:00  size 40  received 2048  sent 10"), std::string::npos)
      << inspect.out;
  // One flipped bit keeps the file's length but breaks the checksum; inspect still prints its
  // findings to stdout, and exits with 1.
  file[70] ^= 1;
  {
    std::ofstream out(history, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  HostRun damaged = Host("inspect " + history);
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find("does not hold"), std::string::npos);
}

// The host's UI meter meets named objects of its own, not the user's.
TEST(HostCli, HistoryAndInspectOfSeededFiles) {
  // The body is a plain function because it is passed by pointer; a non-empty result is the reason
  // for skipping.
  const std::string why = testing::WithPrivateNamedObjects(&HistoryAndInspectOfSeededFiles);
  if (!why.empty()) GTEST_SKIP() << "no named objects of its own: " << why;
}

}  // namespace
}  // namespace wanmeter
