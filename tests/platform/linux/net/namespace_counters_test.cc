// The interface rows' counters on real interfaces: a veth pair in a network
// namespace of the test's own, with a known number of bytes sent across it.
//
// A child process makes the namespace (unshare, so it has no name and ends
// with the child on every path, a crash included), mounts a sysfs of its own
// that shows that namespace, creates and raises the pair with `ip`, and
// reads the counters through the backend and straight from the kernel's
// statistics files before and after it sends raw Ethernet frames from one
// end to the other. Nothing leaves the namespace: the frames carry no IP and
// go only to the peer's own address. The child reports through a pipe and
// the parent checks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/net.h"

namespace wanmeter::platform::linux_backend {
namespace {

constexpr char kSender[] = "wmveth0";
constexpr char kReceiver[] = "wmveth1";
constexpr int kFrames = 64;
constexpr std::size_t kPayload = 1000;
// IEEE 802 local experimental EtherType: no protocol on the peer takes it.
constexpr std::uint16_t kEtherType = 0x88B5;

struct Counters {
  std::uint64_t rx = 0, tx = 0;
};

// What the child saw, passed back whole through the pipe.
struct Report {
  char error[256] = {};
  bool exact = false;  // the link was silent but for the test's frames
  std::uint32_t sender_index = 0, receiver_index = 0;
  std::uint32_t sender_type = 0, sender_speed = 0;
  std::int32_t sender_oper = 0;
  bool kernel_table = false;          // a mounted sysfs is read through rtnetlink
  bool batch_unknown_failed = false;  // the unknown index among the rows
  std::uint32_t batch_speed = 0;
  Counters backend_before[2], backend_after[2];
  Counters kernel_before[2], kernel_after[2];
  // The same indices through the metering cycle's counters-only read.
  bool counters_unknown_failed = false;
  bool counters_indexed = false;  // each ok row names its own index
  Counters counters_after[2];
};

bool Fail(Report* report, const std::string& what) {
  std::snprintf(report->error, sizeof report->error, "%s (errno %d)", what.c_str(), errno);
  return false;
}

std::string ReadText(const std::string& path) {
  std::string text;
  ReadAttribute(path, &text);
  return text;
}

Counters KernelCounters(const std::string& sys, const char* name) {
  std::string dir = sys + "/class/net/" + name + "/statistics/";
  Counters c;
  ReadNumber(dir + "rx_bytes", &c.rx);
  ReadNumber(dir + "tx_bytes", &c.tx);
  return c;
}

bool BackendCounters(LinuxNetAdapters& adapters, std::uint32_t index, Counters* c,
                     InterfaceRow* row_out = nullptr) {
  InterfaceRow row = {};
  if (adapters.GetInterfaceRow(index, &row).code() != kErrorSuccess) return false;
  c->rx = row.in_octets;
  c->tx = row.out_octets;
  if (row_out != nullptr) *row_out = row;
  return true;
}

bool ParseMac(const std::string& text, unsigned char mac[6]) {
  unsigned v[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(v[i]);
  return true;
}

bool WaitUntilUp(const std::string& sys) {
  for (int i = 0; i < 500; ++i) {
    if (ReadText(sys + "/class/net/" + kSender + "/operstate") == "up" &&
        ReadText(sys + "/class/net/" + kReceiver + "/operstate") == "up") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs in the child, inside its own network and mount namespaces.
bool Measure(const std::string& sys, Report* report) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Fail(report, "making mounts private");
  }
  if (::mount("sysfs", sys.c_str(), "sysfs", 0, nullptr) != 0) {
    return Fail(report, "mounting sysfs");
  }
  std::string add = std::string("ip link add ") + kSender + " type veth peer name " + kReceiver;
  if (std::system(add.c_str()) != 0) return Fail(report, add);
  // IPv6 would send its own packets on a raised link; without it and
  // without addresses the pair carries the test's frames and nothing else.
  report->exact = true;
  for (const char* name : {kSender, kReceiver}) {
    std::string path = std::string("/proc/sys/net/ipv6/conf/") + name + "/disable_ipv6";
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "1", 1) != 1) report->exact = false;
    if (fd >= 0) ::close(fd);
  }
  std::string up = std::string("ip link set ") + kSender + " up && ip link set " + kReceiver + " up";
  if (std::system(up.c_str()) != 0) return Fail(report, up);
  if (!WaitUntilUp(sys)) return Fail(report, "the pair did not come up");

  // The kernel's link table, as the backend chooses for a mounted sysfs.
  const SystemRoots roots{sys, "/proc", "/run"};
  report->kernel_table = dynamic_cast<NetlinkLinkTable*>(MakeLinkTable(roots).get()) != nullptr;
  LinuxNetAdapters adapters(roots, std::make_unique<NetlinkLinkTable>());
  std::uint32_t count = 8;
  AdapterEntry entries[8];
  if (adapters.ListAdapters(entries, &count).code() != kErrorSuccess) {
    return Fail(report, "listing adapters");
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(entries[i].name, kSender) == 0) {
      report->sender_index = entries[i].index;
    }
    if (std::strcmp(entries[i].name, kReceiver) == 0) {
      report->receiver_index = entries[i].index;
    }
  }
  if (report->sender_index == 0 || report->receiver_index == 0) {
    return Fail(report, "the pair is not in the adapter list");
  }

  unsigned char src[6], dst[6];
  if (!ParseMac(ReadText(sys + "/class/net/" + kSender + "/address"), src) ||
      !ParseMac(ReadText(sys + "/class/net/" + kReceiver + "/address"), dst)) {
    return Fail(report, "reading the pair's addresses");
  }
  int sock = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEtherType));
  if (sock < 0) return Fail(report, "opening a packet socket");

  report->kernel_before[0] = KernelCounters(sys, kSender);
  report->kernel_before[1] = KernelCounters(sys, kReceiver);
  InterfaceRow row = {};
  if (!BackendCounters(adapters, report->sender_index, &report->backend_before[0], &row) ||
      !BackendCounters(adapters, report->receiver_index, &report->backend_before[1])) {
    ::close(sock);
    return Fail(report, "reading rows before sending");
  }
  report->sender_type = row.type;
  report->sender_speed = row.speed;
  report->sender_oper = row.oper_status;

  std::vector<unsigned char> frame(ETH_HLEN + kPayload, 0x5A);
  std::memcpy(frame.data(), dst, 6);
  std::memcpy(frame.data() + 6, src, 6);
  frame[12] = kEtherType >> 8;
  frame[13] = kEtherType & 0xFF;
  sockaddr_ll to = {};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(kEtherType);
  to.sll_ifindex = static_cast<int>(report->sender_index);
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, dst, 6);
  for (int i = 0; i < kFrames; ++i) {
    if (::sendto(sock, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(frame.size())) {
      ::close(sock);
      return Fail(report, "sending a frame");
    }
  }
  ::close(sock);
  // The peer counts a frame as the sender hands it over; wait until the
  // kernel shows all of them before reading through the backend.
  const std::uint64_t sent = kFrames * frame.size();
  for (int i = 0; i < 200; ++i) {
    if (KernelCounters(sys, kReceiver).rx >= report->kernel_before[1].rx + sent) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After: both ends in one read of the link table, with an index that no
  // link has between them.
  const std::uint32_t asked[3] = {report->sender_index, 0x7FFFFFF0u, report->receiver_index};
  InterfaceRow rows[3] = {};
  Status results[3] = {};
  adapters.GetInterfaceRows(asked, 3, rows, results);
  if (results[0].code() != kErrorSuccess || results[2].code() != kErrorSuccess || rows[0].index != asked[0] ||
      rows[2].index != asked[2]) {
    return Fail(report, "reading rows after sending");
  }
  report->batch_unknown_failed = results[1].code() != kErrorSuccess;
  report->batch_speed = rows[0].speed;
  report->backend_after[0] = {rows[0].in_octets, rows[0].out_octets};
  report->backend_after[1] = {rows[2].in_octets, rows[2].out_octets};
  InterfaceRow counted[3] = {};
  Status counted_results[3] = {};
  adapters.GetInterfaceCounters(asked, 3, counted, counted_results);
  if (counted_results[0].code() != kErrorSuccess || counted_results[2].code() != kErrorSuccess) {
    return Fail(report, "reading counters after sending");
  }
  report->counters_unknown_failed = counted_results[1].code() != kErrorSuccess;
  report->counters_indexed = counted[0].index == asked[0] && counted[2].index == asked[2];
  report->counters_after[0] = {counted[0].in_octets, counted[0].out_octets};
  report->counters_after[1] = {counted[2].in_octets, counted[2].out_octets};
  report->kernel_after[0] = KernelCounters(sys, kSender);
  report->kernel_after[1] = KernelCounters(sys, kReceiver);
  return true;
}

bool HaveIp() { return std::system("command -v ip >/dev/null 2>&1") == 0; }

TEST(NamespaceCountersTest, RowsMoveByWhatTheKernelCountedForSentFrames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (!HaveIp()) GTEST_SKIP() << "needs the ip command";

  std::string dir_template = (std::filesystem::temp_directory_path() / "wanmeter-sys-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  struct DirGuard {
    std::string path;
    ~DirGuard() { ::rmdir(path.c_str()); }
  } dir_guard{dir_template};

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(60);  // a stuck child ends, and its namespace with it
    Report report;
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      Fail(&report, "unshare");
    } else {
      Measure(dir_template, &report);
      ::umount2(dir_template.c_str(), MNT_DETACH);
    }
    ssize_t ignored = ::write(fds[1], &report, sizeof report);
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  Report report;
  ssize_t got = ::read(fds[0], &report, sizeof report);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report)) << "child died";
  if (std::strncmp(report.error, "unshare", 7) == 0 || std::strncmp(report.error, "mounting", 8) == 0) {
    GTEST_SKIP() << report.error;
  }
  ASSERT_EQ(report.error[0], '\0') << report.error;

  // A veth is Ethernet framing without a port: type 6, operational once
  // both ends are up, and its 10 Gbit/s kept at the 32-bit maximum.
  EXPECT_EQ(report.sender_type, 6u);
  EXPECT_EQ(report.sender_oper, 5);
  EXPECT_EQ(report.sender_speed, 0xFFFFFFFFu);
  // The rows read together keep the speed read with the single row, and an
  // index without a link fails alone.
  EXPECT_EQ(report.batch_speed, report.sender_speed);
  EXPECT_TRUE(report.batch_unknown_failed);
  EXPECT_TRUE(report.kernel_table);

  const std::uint64_t payload = kFrames * kPayload;
  const std::uint64_t frames = kFrames * (ETH_HLEN + kPayload);
  std::uint64_t backend_tx = report.backend_after[0].tx - report.backend_before[0].tx;
  std::uint64_t backend_rx = report.backend_after[1].rx - report.backend_before[1].rx;
  EXPECT_EQ(backend_tx, report.kernel_after[0].tx - report.kernel_before[0].tx);
  EXPECT_EQ(backend_rx, report.kernel_after[1].rx - report.kernel_before[1].rx);
  EXPECT_GE(backend_tx, payload);
  EXPECT_GE(backend_rx, payload);
  if (report.exact) {
    EXPECT_EQ(backend_tx, frames);
    EXPECT_EQ(backend_rx, frames);
  }
  // The cycle's cheaper read of the counters alone gives what the rows gave
  // (on silent links, to the byte), and fails an index without a link alone.
  EXPECT_TRUE(report.counters_unknown_failed);
  EXPECT_TRUE(report.counters_indexed);
  for (int i = 0; i < 2; ++i) {
    if (report.exact) {
      EXPECT_EQ(report.counters_after[i].rx, report.backend_after[i].rx);
      EXPECT_EQ(report.counters_after[i].tx, report.backend_after[i].tx);
    } else {
      EXPECT_GE(report.counters_after[i].rx, report.backend_after[i].rx);
      EXPECT_GE(report.counters_after[i].tx, report.backend_after[i].tx);
    }
  }
}

}  // namespace
}  // namespace wanmeter::platform::linux_backend
