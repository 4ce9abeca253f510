// The fleet's push as the tray makes it, on its own thread beside the
// meter: what each push sends over a connection kept open, a receiver that
// never answers, and the receiver's name checked over TLS. All on the
// loopback, the tray metering the LTE modem of a machine tree in a machine
// of the test's own.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <snappy.h>

#include "host/fleet/queue.h"
#include "host/fleet/sample.h"
#include "host/fleet/sender.h"
#include "store/data_file.h"
#include "platform/linux/platform.h"
#include "tests/helpers/test_util.h"
#include "tests/host/fleet/fleet_receiver.h"
#include "tests/host/host_process.h"
#include "tests/host/ui/ui_fixture.h"
#include "tests/platform/linux/net/machine_tree.h"

namespace wanmeter::host {
namespace {

using testing::HostOptions;
using testing::HostProcess;
using testing::HostRun;
using testing::TempDir;
using namespace std::chrono_literals;

// The meter's cycle is ten seconds; a wait for a cycle's outcome allows
// three of them.
constexpr auto kCycles = 35s;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), 0600);
}

// The names of the series in a sample set, as SeriesOf sends them.
std::set<std::string> Names(const std::vector<RemoteSeries>& series) {
  std::set<std::string> names;
  for (const RemoteSeries& one : series) {
    for (const Label& label : one.labels) {
      if (label.first == "__name__") names.insert(label.second);
    }
  }
  return names;
}

FleetSample SampleAt(std::int64_t minute, std::uint64_t received, std::uint64_t push_bytes) {
  FleetSample sample;
  sample.time_ms = minute * 60 * 1000;
  sample.day = 20000;
  sample.figures.today = UsageTotals{received, 10};
  sample.figures.cycle_used = 5000;
  sample.figures.quota = 1 << 30;
  sample.figures.connection = Connection::kUp;
  sample.counters.push_bytes = push_bytes;
  return sample;
}

// Goal: a push leaves out only what the receiver already has, and sends
// every series again within the hour.
TEST(FleetSeries, APushSendsWhatChangedAndEverySeriesOnceAnHour) {
  const std::set<std::string> all = {"wanmeter_today_received_bytes", "wanmeter_today_sent_bytes",
                                     "wanmeter_cycle_used_bytes",     "wanmeter_quota_bytes",
                                     "wanmeter_connection_up",        "wanmeter_records_dated_after_today",
                                     kPushBytesMetric,                kDroppedMetric,
                                     kSkippedMetric};
  struct Push {
    const char* what;
    std::vector<FleetSample> samples;
    bool taken;  // the receiver took it
    std::set<std::string> sent;
  } pushes[] = {
      {"the first push sends all", {SampleAt(0, 100, 0)}, true, all},
      {"15 minutes on: today's received and the push's cost", {SampleAt(15, 200, 600)}, true,
       {"wanmeter_today_received_bytes", kPushBytesMetric}},
      {"nothing changed: nothing sent", {SampleAt(30, 200, 600)}, true, {}},
      {"a push the receiver did not take", {SampleAt(45, 300, 1200)}, false,
       {"wanmeter_today_received_bytes", kPushBytesMetric}},
      {"what it did not take is sent again", {SampleAt(50, 300, 1200)}, true,
       {"wanmeter_today_received_bytes", kPushBytesMetric}},
      {"an hour after the first, the unchanged again",
       {SampleAt(60, 300, 1200)}, true,
       {"wanmeter_today_sent_bytes", "wanmeter_cycle_used_bytes", "wanmeter_quota_bytes", "wanmeter_connection_up",
        "wanmeter_records_dated_after_today", kDroppedMetric, kSkippedMetric}},
      {"queued samples: each change in its turn, the same value once",
       {SampleAt(70, 300, 1200), SampleAt(71, 400, 1200), SampleAt(72, 400, 1800)}, true,
       {"wanmeter_today_received_bytes", kPushBytesMetric}},
  };
  SentSeries sent;
  const std::vector<Label> labels = {{"job", "wanmeter"}};
  for (const Push& push : pushes) {
    SCOPED_TRACE(push.what);
    SentSeries taken = sent;
    const std::vector<RemoteSeries> series = SeriesOf(push.samples, {}, labels, 0, &taken);
    EXPECT_EQ(Names(series), push.sent);
    if (push.taken) sent = taken;
  }
  // The three queued samples gave received 300 (unchanged: left out) and
  // 400, and the cost 1200 (left out) and 1800.
  SentSeries again;
  SeriesOf({SampleAt(70, 300, 1200)}, {}, labels, 0, &again);
  const std::vector<RemoteSeries> series =
      SeriesOf({SampleAt(71, 300, 1200), SampleAt(72, 400, 1200), SampleAt(73, 400, 1800)}, {}, labels, 0, &again);
  for (const RemoteSeries& one : series) EXPECT_EQ(one.samples.size(), 1u);
  // Without a memory every sample goes, and a day's last figures always.
  FleetSample day = SampleAt(0, 7, 0);
  day.day = 19999;
  EXPECT_EQ(SeriesOf({SampleAt(0, 1, 0)}, {day}, labels, 0).size(), all.size() + 2);
  EXPECT_EQ(Names(SeriesOf({}, {day}, labels, 0, &sent)),
            (std::set<std::string>{kDayReceivedMetric, kDaySentMetric}));
}

class FleetTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testing::PrivateMachinesAvailable(&why)) GTEST_SKIP() << "no private machine here: " << why;
    machine_.Write("sys/class/net/wwan0/speed", "21");
    AddTraffic(0, 0);
  }

  void Settle(const std::string& url, const std::string& extra) {
    Write(dir_.path() + "/wanmeter.toml", "[plan]\nquota = \"4 GiB\"\n[fleet]\nremote_write_url = \"" + url +
                                              "\"\nlabels = { site = \"pump-7\" }\n" + extra);
  }
  std::unique_ptr<HostProcess> StartTray(std::vector<std::string> environment = {}) {
    HostOptions options;
    options.environment = std::move(environment);
    options.private_machine = true;
    options.machine_root = machine_.path("").string();
    return std::make_unique<HostProcess>(std::vector<std::string>{"--module", module_.path(), "tray"}, options);
  }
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
    const std::string path = dir_.path() + "/netmonmbtoday.dat";
    const std::wstring wide(path.begin(), path.end());
    const auto deadline = std::chrono::steady_clock::now() + kCycles;
    while (std::chrono::steady_clock::now() < deadline) {
      DataFileImage image;
      DayUsageRecord record;
      if (ReadDataFile(platform_.env(), &image, wide.c_str()).ok() && image.payload_length() >= sizeof record) {
        std::memcpy(&record, image.payload(), sizeof record);
        if (record.bytes_received >= received && record.bytes_sent >= sent) return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  TempDir dir_;
  testing::ModuleHost module_{dir_};
  testing::MachineCopy machine_{"lte_qmi"};
  platform::linux_backend::LinuxPlatform platform_;
  std::uint64_t rx_ = 1000000, tx_ = 200000;
};

// Goal: the tray keeps its connection to a receiver that allows it, and
// sends on it only the series that changed since a push the receiver took.
TEST_F(FleetTrayTest, PushesOnOneConnectionWhatChanged) {
  struct Case {
    const char* what;
    std::size_t failing;  // the first requests answered 503: one push's attempts
  } cases[] = {{"every push taken", 0}, {"the first push not taken", kSendAttempts}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedReceiver receiver(200, true, c.failing);
    ::unlink((dir_.path() + "/" + kQueueFileName).c_str());
    Settle(receiver.url(), "interval = \"2s\"\n");
    {
      std::unique_ptr<HostProcess> tray = StartTray({"WANMETER_FLEET_BACKOFF_MS=10"});
      ASSERT_TRUE(tray->started()) << tray->setup_error();
      ASSERT_TRUE(WaitFor([&] { return receiver.bodies().size() >= c.failing + 4; }, 30s))
          << tray->out() << tray->err();
      tray->Signal(SIGTERM);
      ASSERT_TRUE(tray->Wait(kCycles)) << "the tray did not end";
      EXPECT_EQ(tray->exit_status(), 0) << tray->err();
    }
    EXPECT_EQ(receiver.connections(), 1u);
    std::vector<std::string> requests;
    for (const std::string& body : receiver.bodies()) {
      std::string request;
      ASSERT_TRUE(snappy::Uncompress(body.data(), body.size(), &request));
      requests.push_back(request);
    }
    // Each attempt that failed, and the first request taken, name the
    // quota; the next ones, which tell the cost of the push before, do not.
    for (std::size_t i = 0; i <= c.failing; ++i) {
      EXPECT_NE(requests[i].find("wanmeter_quota_bytes"), std::string::npos) << i;
    }
    for (std::size_t i = c.failing + 1; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(requests[i].find("wanmeter_quota_bytes"), std::string::npos);
      EXPECT_NE(requests[i].find(kPushBytesMetric), std::string::npos);
      EXPECT_LT(requests[i].size(), requests[c.failing].size() / 2);
    }
  }
}

// The files mapped into process `pid`, one line each.
std::string MappedFiles(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
}

// Goal: what only a push needs (the HTTP client, TLS, snappy and the shared
// C++ runtime they stand on, about 6 MB resident) is loaded at the first
// push, never by a tray without a fleet, and libsystemd not before a notice.
TEST_F(FleetTrayTest, OnlyATrayThatPushesLoadsTheClient) {
  std::vector<std::string> only_to_push = {"wanmeter-fleet.so", "libcpp-httplib", "libssl", "libcrypto",
                                           "libsnappy"};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's build links the shared runtime everywhere.
  only_to_push.push_back("libstdc++");
#endif
  Write(dir_.path() + "/wanmeter.toml", "[plan]\nquota = \"4 GiB\"\n");
  {
    std::unique_ptr<HostProcess> tray = StartTray();
    ASSERT_TRUE(tray->started()) << tray->setup_error();
    ASSERT_TRUE(tray->WaitForOutput("today:", kCycles)) << tray->out() << tray->err();
    const std::string maps = MappedFiles(tray->pid());
    ASSERT_NE(maps.find("wanmeter.so"), std::string::npos) << "not the tray's map: " << maps;
    for (const std::string& library : only_to_push) EXPECT_EQ(maps.find(library), std::string::npos) << library;
    EXPECT_EQ(maps.find("libsystemd"), std::string::npos) << "sd-bus loaded with no notice to show";
    tray->Signal(SIGTERM);
    ASSERT_TRUE(tray->Wait(kCycles)) << "the tray did not end";
  }
  ScriptedReceiver receiver(200);
  Settle(receiver.url(), "interval = \"2s\"\n");
  std::unique_ptr<HostProcess> tray = StartTray();
  ASSERT_TRUE(tray->started()) << tray->setup_error();
  ASSERT_TRUE(WaitFor([&] { return !receiver.bodies().empty(); }, 30s)) << tray->out() << tray->err();
  const std::string maps = MappedFiles(tray->pid());
  for (const std::string& library : only_to_push) EXPECT_NE(maps.find(library), std::string::npos) << library;
  tray->Signal(SIGTERM);
  ASSERT_TRUE(tray->Wait(kCycles)) << "the tray did not end";
  EXPECT_EQ(tray->exit_status(), 0) << tray->err();
}

// Goal: a receiver that takes the connection and never answers holds up
// the push alone: the meter's cycles go on saving today's figures, and the
// tray stops at once, well within the request's timeout.
TEST_F(FleetTrayTest, AReceiverThatNeverAnswersHoldsUpNeitherTheMeterNorTheStop) {
  ScriptedReceiver receiver(200, /*answer=*/false);
  Settle(receiver.url(), "interval = \"2s\"\ntimeout = \"5m\"\n");
  std::unique_ptr<HostProcess> tray = StartTray();
  ASSERT_TRUE(tray->started()) << tray->setup_error();
  ASSERT_TRUE(tray->WaitForOutput("metering wwan0", kCycles)) << tray->out() << tray->err();
  ASSERT_TRUE(WaitFor([&] { return !receiver.requests().empty(); }, 30s)) << tray->out() << tray->err();
  for (std::uint64_t step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    AddTraffic(50000, 7000);
    EXPECT_TRUE(WaitForTodayFile(rx_ - 1000000, tx_ - 200000)) << tray->out() << tray->err();
  }
  EXPECT_EQ(receiver.requests().size(), 1u) << "the push did not wait for its answer";
  const auto stop = std::chrono::steady_clock::now();
  tray->Signal(SIGTERM);
  ASSERT_TRUE(tray->Wait(kCycles)) << "the tray did not end";
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 10s);
  EXPECT_EQ(tray->exit_status(), 0) << tray->err();
  EXPECT_NE(tray->out().find("today at stop: received "), std::string::npos) << tray->out();
}

// A process the test started, killed when the test ends, also on failure.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// An HTTPS receiver on the loopback that answers 200 to every POST, with
// the certificate `cert`; its port once it listens, 0 when it did not come up.
constexpr char kTlsReceiver[] = R"(import http.server, ssl, sys
class Answer(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

int StartTlsReceiver(const std::string& cert, const std::string& key, Child* child) {
  int out[2];
  if (::pipe(out) != 0) return 0;
  child->pid = ::fork();
  if (child->pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execlp("python3", "python3", "-c", kTlsReceiver, cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* read = ::fdopen(out[0], "r");
  int port = 0;
  if (read == nullptr || std::fscanf(read, "%d", &port) != 1) port = 0;
  if (read != nullptr) std::fclose(read);
  return port;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Goal: the receiver's certificate must name the host of the URL: one from
// the trusted CA for another name is refused and the sample stays queued.
TEST(FleetTls, AReceiverWhoseCertificateNamesAnotherHostIsRefused) {
  if (!Shell("command -v openssl >/dev/null && command -v python3 >/dev/null")) {
    GTEST_SKIP() << "openssl or python3 is not installed";
  }
  TempDir dir;
  testing::ModuleHost module(dir);
  const std::string d = dir.path();
  // A CA of the test's own, and a certificate from it for each name.
  ASSERT_TRUE(Shell("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
                    "-days 2 -subj /CN=fleet-test-ca 2>/dev/null"));
  struct Case {
    const char* name;  // the certificate's subjectAltName
    bool taken;
  } cases[] = {{"IP:127.0.0.1", true}, {"DNS:elsewhere.example", false}, {"DNS:localhost", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((d + "/" + kQueueFileName).c_str());
    ASSERT_TRUE(Shell("cd '" + d + "' && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                      "-subj /CN=receiver 2>/dev/null && printf 'subjectAltName=" + c.name + "\\n' > ext && "
                      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                      "-extfile ext -out server.pem 2>/dev/null"));
    Child receiver;
    const int port = StartTlsReceiver(d + "/server.pem", d + "/server.key", &receiver);
    ASSERT_GT(port, 0);
    Write(d + "/wanmeter.toml", "[fleet]\nremote_write_url = \"https://127.0.0.1:" + std::to_string(port) +
                                    "/api/v1/write\"\nca_file = \"" + d + "/ca.pem\"\n");
    HostOptions options;
    options.private_machine = true;
    options.environment = {"WANMETER_FLEET_BACKOFF_MS=10"};
    const HostRun push = testing::RunHost({"push", "--once", "--module", module.path()}, options, 60s);
    ASSERT_TRUE(push.ended);
    if (c.taken) {
      EXPECT_EQ(push.status, 0) << push.err;
      EXPECT_NE(push.out.find("0 left queued"), std::string::npos) << push.out;
    } else {
      EXPECT_EQ(push.status, 1) << push.out;
      EXPECT_NE(push.err.find("1 left queued"), std::string::npos) << push.err;
      EXPECT_NE(push.err.find("SSL"), std::string::npos) << push.err;
    }
  }
}

}  // namespace
}  // namespace wanmeter::host
