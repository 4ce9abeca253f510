// The meter's classification of interfaces on the Linux backend, over the
// machine trees: which interfaces a real machine's kernel view makes the
// meter monitor.
#include <gtest/gtest.h>

#include <vector>

#include "discovery/classify.h"
#include "platform/linux/platform.h"
#include "tests/platform/linux/net/machine_tree.h"

namespace wanmeter {
namespace {

using platform::linux_backend::LinuxPlatform;
using testing::FixtureRoots;
using testing::MachineCopy;

constexpr std::uint32_t kConnectionDown = 2;
constexpr std::uint32_t kConnectionUp = 4;

class RecordingSink : public CMobileSinkInt {
 public:
  void OnMeterEvent(int code, void* data) override {
    codes.push_back(code);
    states.push_back(*static_cast<std::uint32_t*>(data));
  }
  std::vector<int> codes;
  std::vector<std::uint32_t> states;
};

struct Outcome {
  bool modem_present;
  std::vector<std::uint32_t> monitored;
  std::uint32_t state;
};

Outcome Classify(const platform::linux_backend::SystemRoots& roots) {
  LinuxPlatform platform(roots);
  InterfaceSet interfaces;
  RecordingSink sink;
  EXPECT_EQ(FillKeywordLists(&interfaces), 1);
  std::vector<std::uint32_t> list;
  Outcome outcome;
  outcome.modem_present = ClassifyInterfaces(&interfaces, platform.env(), &sink, &list).ok();
  outcome.monitored = list;
  outcome.state = interfaces.last_connection_state();
  EXPECT_EQ(sink.states.size(), 1u);  // the first classification reports
  return outcome;
}

TEST(ClassifyMachinesTest, DialUpStickIsMonitoredThroughItsPppLink) {
  // The E173's product text on its modem port names it a 3G modem, so the
  // keyword marks ppp0; the Gigabit port is excluded; the PPPoE and VPN
  // links have no known speed and do not qualify as dial-up.
  Outcome o = Classify(FixtureRoots("dialup_3g"));
  EXPECT_TRUE(o.modem_present);
  EXPECT_EQ(o.monitored, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(o.state, kConnectionUp);
}

TEST(ClassifyMachinesTest, LteModuleQualifiesByMediaOnlyWithAKnownSpeed) {
  // wwan0 is type 243 with WWAN media, but qmi_wwan reports no link speed,
  // and an unknown speed of 0 does not pass the speed test.
  Outcome o = Classify(FixtureRoots("lte_qmi"));
  EXPECT_TRUE(o.modem_present);
  EXPECT_TRUE(o.monitored.empty());
  EXPECT_EQ(o.state, kConnectionDown);

  MachineCopy machine("lte_qmi");
  machine.Write("sys/class/net/wwan0/speed", "21");  // 21 Mbit/s
  o = Classify(machine.roots());
  EXPECT_EQ(o.monitored, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(o.state, kConnectionUp);
}

TEST(ClassifyMachinesTest, MachinesWithoutAModemMonitorNothing) {
  for (const char* name : {"laptop", "vm_virtio"}) {
    Outcome o = Classify(FixtureRoots(name));
    EXPECT_FALSE(o.modem_present) << name;
    EXPECT_TRUE(o.monitored.empty()) << name;
    EXPECT_EQ(o.state, kConnectionDown) << name;
  }
}

}  // namespace
}  // namespace wanmeter
