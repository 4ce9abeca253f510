// The adapter list, interface rows and NDIS media of the Linux backend, read
// from machine trees laid out like real machines' sysfs.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/linux/net.h"
#include "tests/platform/linux/net/machine_tree.h"

namespace wanmeter::platform::linux_backend {
namespace {

using testing::FixtureRoots;
using testing::MachineCopy;

constexpr std::uint32_t kMediaInUse = 0x00010104;
constexpr std::uint32_t kPhysicalMedium = 0x00010202;

std::vector<AdapterEntry> ListAll(NetAdapters& adapters) {
  std::uint32_t count = 0;
  EXPECT_EQ(adapters.ListAdapters(nullptr, &count).code(), kErrorBufferOverflow);
  std::vector<AdapterEntry> entries(count);
  EXPECT_EQ(adapters.ListAdapters(entries.data(), &count).code(), kErrorSuccess);
  entries.resize(count);
  return entries;
}

struct AdapterCase {
  const char* machine;
  const char* name;
  std::uint32_t index;
  std::uint32_t type;
  const char* description;
  std::optional<std::uint32_t> medium;    // nullopt: the query fails
  std::optional<std::uint32_t> physical;  // nullopt: the query fails
};

const AdapterCase kAdapterCases[] = {
    {"dialup_3g", "enp2s0", 2, 6,
     "Realtek Semiconductor Co., Ltd. RTL8111/8168/8411 PCI Express Gigabit "
     "Ethernet Controller (r8169)",
     0, 14},
    {"dialup_3g", "ppp0", 3, 23,
     "PPP over ttyUSB0 - Huawei Technologies Co., Ltd. E173 3G Modem "
     "(modem-mode) (option1)",
     3, std::nullopt},
    {"dialup_3g", "ppp1", 4, 23, "PPP over Ethernet", 3, std::nullopt},
    {"dialup_3g", "ppp2", 5, 23, "PPP over a pseudo terminal", 3, std::nullopt},
    {"lte_qmi", "eth0", 2, 6,
     "Microchip Technology, Inc. (formerly SMSC) SMSC9512/9514 Fast Ethernet "
     "Adapter (smsc95xx)",
     0, 14},
    {"lte_qmi", "wwan0", 3, 243, "Quectel Wireless Solutions Co., Ltd. EC25 LTE modem (qmi_wwan)", 9, 8},
    {"laptop", "enp0s31f6", 2, 6, "Intel Corporation Ethernet Connection (4) I219-LM (e1000e)", 0, 14},
    {"laptop", "wlp0s20f3", 3, 71, "Intel Corporation Cannon Point-LP CNVi [Wireless-AC] (iwlwifi)", 0, 9},
    {"vm_virtio", "eth0", 2, 6, "Red Hat, Inc. Virtio network device (virtio_net)", 0, std::nullopt},
};

class AdapterTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(AdapterTest, ListedWithTypeDescriptionAndMedia) {
  const AdapterCase& c = GetParam();
  SystemRoots roots = FixtureRoots(c.machine);
  LinuxNetAdapters adapters(roots);
  const AdapterEntry* found = nullptr;
  std::vector<AdapterEntry> entries = ListAll(adapters);
  for (const auto& e : entries) {
    if (std::string(e.name) == c.name) found = &e;
  }
  ASSERT_NE(found, nullptr) << c.name;
  EXPECT_EQ(found->index, c.index);
  EXPECT_EQ(found->type, c.type);
  EXPECT_STREQ(found->description, c.description);

  auto device = adapters.OpenAdapterDevice(c.name);
  ASSERT_NE(device, nullptr);
  std::uint32_t value = 0xDEAD;
  EXPECT_EQ(device->QueryOid(kMediaInUse, &value), c.medium.has_value());
  if (c.medium) {
    EXPECT_EQ(value, *c.medium);
  }
  value = 0xDEAD;
  EXPECT_EQ(device->QueryOid(kPhysicalMedium, &value), c.physical.has_value());
  if (c.physical) {
    EXPECT_EQ(value, *c.physical);
  }
  EXPECT_FALSE(device->QueryOid(0x00010101, &value));  // no other object

  InterfaceRow row = {};
  ASSERT_EQ(adapters.GetInterfaceRow(c.index, &row).code(), kErrorSuccess);
  EXPECT_EQ(row.index, c.index);
  EXPECT_EQ(row.type, c.type);  // the row and the list agree
}

INSTANTIATE_TEST_SUITE_P(Machines, AdapterTest, ::testing::ValuesIn(kAdapterCases), [](const auto& info) {
  return std::string(info.param.machine) + "_" + info.param.name;
});

TEST(AdapterListTest, ListsEveryInterfaceButLoopbackByIndex) {
  LinuxNetAdapters adapters(FixtureRoots("dialup_3g"));
  std::vector<AdapterEntry> entries = ListAll(adapters);
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].index, i + 2);
    EXPECT_STRNE(entries[i].name, "lo");
  }
}

TEST(AdapterListTest, RoomTooSmallGivesOverflowAndTheNeededCount) {
  LinuxNetAdapters adapters(FixtureRoots("dialup_3g"));
  std::vector<AdapterEntry> entries(4);
  std::uint32_t count = 3;
  EXPECT_EQ(adapters.ListAdapters(entries.data(), &count).code(), kErrorBufferOverflow);
  EXPECT_EQ(count, 4u);
  count = 4;
  EXPECT_EQ(adapters.ListAdapters(entries.data(), &count).code(), kErrorSuccess);
  EXPECT_EQ(count, 4u);
}

TEST(AdapterListTest, NoAdapterButLoopbackGivesNoData) {
  MachineCopy machine("vm_virtio");
  machine.Remove("sys/class/net/eth0");
  LinuxNetAdapters adapters(machine.roots());
  AdapterEntry entry;
  std::uint32_t count = 1;
  EXPECT_EQ(adapters.ListAdapters(&entry, &count).code(), kErrorNoData);
}

TEST(AdapterListTest, UnreadableInterfaceDirectoryIsAFailure) {
  MachineCopy machine("");
  LinuxNetAdapters adapters(machine.roots());
  AdapterEntry entry;
  std::uint32_t count = 1;
  ErrorCode result = adapters.ListAdapters(&entry, &count).code();
  EXPECT_NE(result, kErrorSuccess);
  EXPECT_NE(result, kErrorBufferOverflow);
}

TEST(AdapterListTest, LongProductTextIsCutWholeCharacters) {
  // Goal: a UTF-8 product string longer than the entry keeps no half
  // character at its cut.
  MachineCopy machine("vm_virtio");
  std::string model(126, 'x');
  model += "\xC3\xA9\xC3\xA9\xC3\xA9";  // é é é straddle the 131-byte limit
  machine.Write("run/udev/data/n2", "E:ID_VENDOR_FROM_DATABASE=V\nE:ID_MODEL_FROM_DATABASE=" + model);
  LinuxNetAdapters adapters(machine.roots());
  std::vector<AdapterEntry> entries = ListAll(adapters);
  ASSERT_EQ(entries.size(), 1u);
  std::string text = entries[0].description;
  EXPECT_EQ(text.size(), 130u);  // "V " + 126 + one é, not half of the next
  EXPECT_EQ(text.substr(128), "\xC3\xA9");
}

TEST(AdapterDeviceTest, OpensOnlyExistingPlainNames) {
  LinuxNetAdapters adapters(FixtureRoots("laptop"));
  EXPECT_NE(adapters.OpenAdapterDevice("wlp0s20f3"), nullptr);
  for (const char* name : {"wlan9", "", "..", "../net/wlp0s20f3", "wlp0s20f3/../wlp0s20f3"}) {
    EXPECT_EQ(adapters.OpenAdapterDevice(name), nullptr) << name;
  }
  EXPECT_EQ(adapters.OpenAdapterDevice(nullptr), nullptr);
}

// ---- interface rows ----

TEST(InterfaceRowTest, CountersAreTheKernels64BitCounters) {
  LinuxNetAdapters adapters(FixtureRoots("vm_virtio"));
  InterfaceRow row = {};
  ASSERT_EQ(adapters.GetInterfaceRow(2, &row).code(), kErrorSuccess);
  EXPECT_EQ(row.in_octets, 6442450944123u);
  EXPECT_EQ(row.out_octets, 4294967396u);
  EXPECT_EQ(row.oper_status, 5);
  EXPECT_EQ(row.speed, 0u);  // virtio reports -1: unknown
}

TEST(InterfaceRowTest, LoopbackHasARowThoughItIsNotListed) {
  LinuxNetAdapters adapters(FixtureRoots("laptop"));
  InterfaceRow row = {};
  ASSERT_EQ(adapters.GetInterfaceRow(1, &row).code(), kErrorSuccess);
  EXPECT_EQ(row.type, 24u);
}

TEST(InterfaceRowTest, UnknownIndexFails) {
  LinuxNetAdapters adapters(FixtureRoots("laptop"));
  InterfaceRow row = {};
  EXPECT_NE(adapters.GetInterfaceRow(99, &row).code(), kErrorSuccess);
  EXPECT_NE(adapters.GetInterfaceRow(0, &row).code(), kErrorSuccess);
}

struct SpeedCase {
  const char* speed;  // nullptr: the file cannot be read
  std::uint32_t bits;
};

TEST(InterfaceRowTest, SpeedInBitsPerSecondSaturatingAndZeroWhenUnknown) {
  const SpeedCase cases[] = {
      {"25", 25000000},
      {"1000", 1000000000},
      {"4294", 4294000000u},
      {"4295", 0xFFFFFFFFu},  // past 32 bits: kept
      {"10000", 0xFFFFFFFFu},
      {"-1", 0},
      {"0", 0},
      {nullptr, 0},
  };
  MachineCopy machine("vm_virtio");
  LinuxNetAdapters adapters(machine.roots());
  for (const auto& c : cases) {
    if (c.speed != nullptr) {
      machine.Write("sys/class/net/eth0/speed", c.speed);
    } else {
      machine.Remove("sys/class/net/eth0/speed");
    }
    InterfaceRow row = {};
    ASSERT_EQ(adapters.GetInterfaceRow(2, &row).code(), kErrorSuccess);
    EXPECT_EQ(row.speed, c.bits) << (c.speed ? c.speed : "unreadable");
  }
}

struct OperCase {
  const char* operstate;
  const char* flags;
  std::int32_t status;
};

TEST(InterfaceRowTest, OperationalStatusFromOperstateAndFlags) {
  const OperCase cases[] = {
      {"up", "0x1003", 5},      {"unknown", "0x10d1", 4},  // ppp: up and running, no operstate
      {"unknown", "0x1091", 2},                            // up, not running
      {"unknown", "0x1090", 0},                            // administratively down
      {"dormant", "0x1003", 3}, {"lowerlayerdown", "0x1003", 2}, {"down", "0x1003", 2},  // up, no carrier
      {"down", "0x1002", 0},    {"notpresent", "0x1003", 0},
  };
  MachineCopy machine("vm_virtio");
  LinuxNetAdapters adapters(machine.roots());
  for (const auto& c : cases) {
    machine.Write("sys/class/net/eth0/operstate", c.operstate);
    machine.Write("sys/class/net/eth0/flags", c.flags);
    InterfaceRow row = {};
    ASSERT_EQ(adapters.GetInterfaceRow(2, &row).code(), kErrorSuccess);
    EXPECT_EQ(row.oper_status, c.status) << c.operstate << " " << c.flags;
  }
}

TEST(InterfaceRowTest, RenamedOrReplacedInterfaceIsFoundAfresh) {
  MachineCopy machine("vm_virtio");
  const std::string dir = "sys/devices/pci0000:00/0000:00:03.0/virtio2/net/";
  LinuxNetAdapters adapters(machine.roots());
  InterfaceRow row = {};
  ASSERT_EQ(adapters.GetInterfaceRow(2, &row).code(), kErrorSuccess);

  // Renamed: the cached name no longer exists, the index lives on.
  machine.Rename(dir + "eth0", dir + "ens3");
  machine.Remove("sys/class/net/eth0");
  std::filesystem::create_directory_symlink("../../devices/pci0000:00/0000:00:03.0/virtio2/net/ens3",
                                            machine.path("sys/class/net/ens3"));
  machine.Write(dir + "ens3/statistics/rx_bytes", "777");
  ASSERT_EQ(adapters.GetInterfaceRow(2, &row).code(), kErrorSuccess);
  EXPECT_EQ(row.in_octets, 777u);

  // Replaced: the name now carries another index; the old index is gone.
  machine.Write(dir + "ens3/ifindex", "7");
  EXPECT_NE(adapters.GetInterfaceRow(2, &row).code(), kErrorSuccess);
  ASSERT_EQ(adapters.GetInterfaceRow(7, &row).code(), kErrorSuccess);
  EXPECT_EQ(row.index, 7u);
  EXPECT_EQ(row.in_octets, 777u);
}

TEST(InterfaceRowTest, UnreadableCounterFailsTheRow) {
  MachineCopy machine("vm_virtio");
  machine.Remove("sys/class/net/eth0/statistics/tx_bytes");
  LinuxNetAdapters adapters(machine.roots());
  InterfaceRow row = {};
  EXPECT_NE(adapters.GetInterfaceRow(2, &row).code(), kErrorSuccess);
}

}  // namespace
}  // namespace wanmeter::platform::linux_backend
