// The tray and `today` when the tray's saves fail or the tray does not
// answer, with real processes: a tray metering the LTE modem of a machine
// tree, in a mount namespace of the test's own, whose data directory is a
// small file system of its own that the test fills.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/common/format.h"
#include "host/common/native.h"
#include "platform/linux/platform.h"
#include "store/data_file.h"
#include "tests/host/host_process.h"
#include "tests/module/private_mounts.h"
#include "tests/platform/linux/net/machine_tree.h"
#include "tests/helpers/test_util.h"

namespace wanmeter {
namespace {

using testing::HostOptions;
using testing::HostProcess;
using testing::HostRun;
using testing::TempDir;
using namespace std::chrono_literals;

// Three of the meter's ten-second cycles.
constexpr auto kCycles = 35s;
constexpr char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// libfaketime comes first in a tray that it gives a clock, which
// AddressSanitizer's runtime refuses unless told that the order is meant;
// the children inherit this process's ASAN_OPTIONS, so it is told here.
void AllowPreloadBeforeSanitizer() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string allowed = options != nullptr && *options != '\0' ? std::string(options) + ":" : std::string();
  if (allowed.find("verify_asan_link_order=") != std::string::npos) return;
  allowed += "verify_asan_link_order=0";
  ::setenv("ASAN_OPTIONS", allowed.c_str(), 1);
}

class TraySaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    machine_.Write("sys/class/net/wwan0/speed", "21");
    AddTraffic(0, 0);
  }

  // Runs `body` in the test's namespace, with the module in `data_`, a
  // file system of 16 MiB of its own.
  void InMachine(const std::function<void()>& body) {
    const std::string why = testing::InPrivateMounts(
        {machine_.path("run").string(), machine_.path("sys").string()}, [&] {
          ASSERT_EQ(::mkdir(data_.c_str(), 0700), 0);
          ASSERT_EQ(::mount("tmpfs", data_.c_str(), "tmpfs", 0, "size=16m,mode=0700"), 0) << std::strerror(errno);
          std::filesystem::copy_file(WANMETER_MODULE_FILE, module_);
          body();
          // The namespace ends with its thread; the files go with the mount.
        });
    if (!why.empty()) GTEST_SKIP() << "no mount namespace of its own: " << why;
  }

  std::unique_ptr<HostProcess> StartTray(std::vector<std::string> environment = {}) {
    HostOptions options;
    options.environment = std::move(environment);
    return std::make_unique<HostProcess>(std::vector<std::string>{"--module", module_, "tray"}, options);
  }
  HostRun Today() { return testing::RunHost({"--module", module_, "today"}); }

  void AddTraffic(std::uint64_t received, std::uint64_t sent) {
    rx_ += received;
    tx_ += sent;
    for (const auto& [name, value] : {std::pair{"rx_bytes", rx_}, std::pair{"tx_bytes", tx_}}) {
      const std::string rel = std::string("sys/class/net/wwan0/statistics/") + name;
      machine_.Write(rel + ".new", std::to_string(value));
      machine_.Rename(rel + ".new", rel);
    }
  }

  // Waits until the today file holds at least the given figures.
  bool WaitForTodayFile(std::uint64_t received, std::uint64_t sent) {
    const std::wstring path = host::FromUtf8(data_ + "/netmonmbtoday.dat");
    const auto deadline = std::chrono::steady_clock::now() + kCycles;
    while (std::chrono::steady_clock::now() < deadline) {
      DataFileImage image;
      DayUsageRecord record;
      if (ReadDataFile(platform_.env(), &image, path.c_str()).ok() && image.payload_length() >= sizeof record) {
        std::memcpy(&record, image.payload(), sizeof record);
        if (record.bytes_received >= received && record.bytes_sent >= sent) return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // Fills the data directory's file system to its last block.
  void FillTheDisk() {
    const int fd = ::open((data_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    static char block[65536];
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
  }

  TempDir dir_;
  const std::string data_ = dir_.path() + "/data";
  const std::string module_ = data_ + "/wanmeter.so";
  testing::MachineCopy machine_{"lte_qmi"};
  platform::linux_backend::LinuxPlatform platform_;
  std::uint64_t rx_ = 1000000, tx_ = 200000;
};

// Goal: figures that the tray cannot save are never told as saved: `today`
// says that the tray could not save them and why, and ends with status 1;
// the tray's stop names what is lost and why, and ends with status 1. The
// tray keeps the today file open and rewrites it in place, which a full
// disk allows; what fails is the history's new file at midnight, so the
// tray's clock (libfaketime) starts 15 s before one.
TEST_F(TraySaveTest, AFullDataDirectoryAtMidnightIsToldByTodayAndByTheStop) {
  if (!std::filesystem::exists(kFakeTime)) GTEST_SKIP() << "libfaketime is not installed";
  AllowPreloadBeforeSanitizer();
  InMachine([&] {
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<HostProcess> tray =
        StartTray({std::string("LD_PRELOAD=") + kFakeTime, "FAKETIME=@2026-05-04 23:59:45",
                   "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    ASSERT_TRUE(tray->started()) << tray->setup_error();
    ASSERT_TRUE(tray->WaitForOutput("metering wwan0", kCycles)) << tray->out() << tray->err();
    AddTraffic(41680, 4168);
    ASSERT_TRUE(WaitForTodayFile(41680, 4168)) << tray->out() << tray->err();
    FillTheDisk();
    // Past the tray's midnight, the new day's traffic.
    std::this_thread::sleep_until(started + 17s);
    AddTraffic(31260, 3126);
    const std::string new_day = "received " + host::FormatBytes(31260) + ", sent " + host::FormatBytes(3126);
    ASSERT_TRUE(tray->WaitForOutput("today: " + new_day, kCycles)) << tray->out() << tray->err();

    HostRun full = Today();
    EXPECT_EQ(full.status, 1) << full.out << full.err;
    EXPECT_EQ(full.out, "");
    EXPECT_NE(full.err.find("the running tray answered the flush but could not save the figures it holds: "
                            "no space is left on the file system of " + data_),
              std::string::npos)
        << full.err;

    tray->Signal(SIGTERM);
    ASSERT_TRUE(tray->Wait(kCycles)) << "the tray did not end";
    EXPECT_EQ(tray->exit_status(), 1) << tray->err();
    EXPECT_NE(tray->err().find("today's figures could not be saved as the tray stopped: " + new_day),
              std::string::npos)
        << tray->err();
    EXPECT_NE(tray->err().find("the day 2026-05-04 and nothing of today"), std::string::npos) << tray->err();
    EXPECT_NE(tray->err().find("no space is left on the file system of " + data_), std::string::npos)
        << tray->err();
    EXPECT_NE(tray->out().find("stopped (SIGTERM)"), std::string::npos) << tray->out();
  });
}

// Goal: a tray that holds the data files but does not answer (stopped with
// SIGSTOP) is not told as no tray at all.
TEST_F(TraySaveTest, TodaySaysThatAStoppedTrayDidNotAnswer) {
  InMachine([&] {
    std::unique_ptr<HostProcess> tray = StartTray();
    ASSERT_TRUE(tray->started()) << tray->setup_error();
    ASSERT_TRUE(tray->WaitForOutput("metering wwan0", kCycles)) << tray->out() << tray->err();
    tray->Signal(SIGSTOP);
    HostRun silent = Today();
    tray->Signal(SIGCONT);
    EXPECT_EQ(silent.status, 0) << silent.err;
    EXPECT_NE(silent.err.find("the running tray (process " + std::to_string(tray->pid())), std::string::npos)
        << silent.err;
    EXPECT_NE(silent.err.find("did not answer the flush within 0.5 s"), std::string::npos) << silent.err;
    EXPECT_NE(silent.out.find("today: received "), std::string::npos) << silent.out;
    tray->Signal(SIGTERM);
    ASSERT_TRUE(tray->Wait(kCycles)) << "the tray did not end";
    EXPECT_EQ(tray->exit_status(), 0) << tray->err();
    // Once it has ended, its lock file with its process id blocks nothing
    // and names no tray.
    HostRun none = Today();
    EXPECT_NE(none.err.find("no tray is running"), std::string::npos) << none.err;
  });
}

}  // namespace
}  // namespace wanmeter
