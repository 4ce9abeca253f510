// Present devices with their setup classes, and dial-up connections, on
// machine trees laid out like real machines.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/net.h"
#include "tests/platform/linux/net/machine_tree.h"

namespace wanmeter::platform::linux_backend {
namespace {

using testing::FixtureRoots;
using testing::MachineCopy;

// Setup class GUIDs as the device list spells them: 38 characters with the braces, hex digits in
// lower case. CountClasses uses the text itself as the map key, so a difference in case alone
// would count as another class.
const std::wstring kModem = L"{4d36e96d-e325-11ce-bfc1-08002be10318}";
const std::wstring kNet = L"{4d36e972-e325-11ce-bfc1-08002be10318}";
const std::wstring kPorts = L"{4d36e978-e325-11ce-bfc1-08002be10318}";
const std::wstring kUsb = L"{36fc9e60-c465-11cf-8056-444553540000}";

// The list of present devices, null when the backend has none to give.
std::unique_ptr<DeviceList> List(Devices& devices, Status* status = nullptr) {
  // Stays null when the backend fails, so a caller has to check the pointer before walking the
  // list.
  std::unique_ptr<DeviceList> list;
  Status result = devices.ListPresentDevices(&list);
  if (status != nullptr) *status = result;
  return list;
}

// Walks the list as the meter does: size first, then the property.
std::map<std::wstring, int> CountClasses(DeviceList& list) {
  std::map<std::wstring, int> counts;
  for (std::uint32_t i = 0; list.Exists(i); ++i) {
    // The call without a buffer must fail and still give the size. That size is in bytes,
    // terminator included: 39 wide characters of 4 bytes make 156, so the buffer gets 156 / 4 = 39
    // elements.
    std::uint32_t needed = 0;
    EXPECT_EQ(list.GetClassGuid(i, nullptr, 0, &needed).code(), kErrorInsufficientBuffer);
    std::vector<wchar_t> buffer(needed / sizeof(wchar_t));
    EXPECT_EQ(list.GetClassGuid(i, buffer.data(), needed, &needed).code(), kErrorSuccess);
    // The key is built up to the terminator, which the second call has to have written.
    ++counts[buffer.data()];
  }
  return counts;
}

struct DeviceCase {
  const char* machine;
  int modems, nets, ports, usb;
};

TEST(DevicesTest, ModemPortsAndOtherClassesPerMachine) {
  const DeviceCase cases[] = {
      // three option ports of the E173; five interfaces; ttyS0; hub + stick
      {"dialup_3g", 3, 5, 1, 2},
      // four option ports, the WWAN device and its QMI port, cdc-wdm0
      {"lte_qmi", 7, 3, 0, 4},
      // the FTDI cable, the ACM board without AT commands and ttyS0
      {"laptop", 0, 3, 3, 5},
      {"vm_virtio", 0, 2, 1, 0},
  };
  for (const auto& c : cases) {
    LinuxDevices devices(FixtureRoots(c.machine));
    auto list = List(devices);
    ASSERT_NE(list, nullptr) << c.machine;
    auto counts = CountClasses(*list);
    // A class without devices is absent from the map; operator[] then adds it with 0, which is
    // what the zeros in the table are compared with.
    EXPECT_EQ(counts[kModem], c.modems) << c.machine;
    EXPECT_EQ(counts[kNet], c.nets) << c.machine;
    EXPECT_EQ(counts[kPorts], c.ports) << c.machine;
    EXPECT_EQ(counts[kUsb], c.usb) << c.machine;
  }
}

// Only the protocol number changes, and ttyACM0 moves from one class to the other: the laptop as
// checked in has 0 modems and 3 ports, this copy has 1 and 2.
TEST(DevicesTest, AnAcmFunctionWithAtCommandsIsAModem) {
  MachineCopy machine("laptop");
  machine.Write("sys/class/tty/ttyACM0/device/bInterfaceProtocol", "01");
  LinuxDevices devices(machine.roots());
  auto list = List(devices);
  ASSERT_NE(list, nullptr);
  auto counts = CountClasses(*list);
  EXPECT_EQ(counts[kModem], 1);
  EXPECT_EQ(counts[kPorts], 2);
}

TEST(DevicesTest, GuidBufferTooSmallReportsTheNeededBytes) {
  LinuxDevices devices(FixtureRoots("vm_virtio"));
  auto list = List(devices);
  ASSERT_NE(list, nullptr);
  // 38 characters and the terminator, 156 bytes with a 4-byte wchar_t. One byte less, 155, must be
  // refused, and the size reported is still the full 156, not the shortfall.
  const std::uint32_t full = 39 * sizeof(wchar_t);
  wchar_t buffer[39];
  std::uint32_t needed = 0;
  EXPECT_EQ(list->GetClassGuid(0, buffer, full - 1, &needed).code(), kErrorInsufficientBuffer);
  EXPECT_EQ(needed, full);
  EXPECT_EQ(list->GetClassGuid(0, buffer, full, &needed).code(), kErrorSuccess);
  EXPECT_EQ(buffer[38], L'\0');
  EXPECT_FALSE(list->Exists(1000));
  EXPECT_NE(list->GetClassGuid(1000, buffer, full, &needed).code(), kErrorSuccess);
}

TEST(DevicesTest, NoListWithoutSysfsClasses) {
  // The empty machine comes with a sys/class folder. Removing it leaves a bare sys, so the error
  // tested is the missing folder and not a machine without devices.
  MachineCopy machine("");
  machine.Remove("sys/class");
  LinuxDevices devices(machine.roots());
  Status status;
  EXPECT_EQ(List(devices, &status), nullptr);
  EXPECT_EQ(status.code(), kErrorFileNotFound);
}

// ---- dial-up ----

std::vector<DialUpConnection> Enumerate(DialUp& dialup) {
  // Asks with no room to learn the count, then fetches into that many entries. Success on the
  // first call means there was nothing to return, so the second call is skipped.
  std::uint32_t count = 0;
  ErrorCode first = dialup.EnumConnections(nullptr, &count).code();
  std::vector<DialUpConnection> entries(count);
  if (first == kErrorSuccess) return entries;
  EXPECT_EQ(first, kErrorBufferTooSmall);
  EXPECT_EQ(dialup.EnumConnections(entries.data(), &count).code(), kErrorSuccess);
  // The second call sets the count again; entries it did not fill are dropped.
  entries.resize(count);
  return entries;
}

std::vector<std::wstring> DeviceTypes(DialUp& dialup) {
  std::vector<std::wstring> types;
  for (const auto& e : Enumerate(dialup)) types.push_back(e.device_type);
  return types;
}

TEST(DialUpTest, PppUnitsWithTheirChannelsAndCounters) {
  LinuxDialUp dialup(FixtureRoots("dialup_3g"));
  std::vector<DialUpConnection> entries = Enumerate(dialup);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].handle, 3u);
  EXPECT_EQ(std::wstring(entries[0].device_type), L"modem");
  EXPECT_EQ(entries[1].handle, 4u);
  EXPECT_EQ(std::wstring(entries[1].device_type), L"pppoe");
  EXPECT_EQ(entries[2].handle, 5u);
  EXPECT_EQ(std::wstring(entries[2].device_type), L"vpn");

  DialUpStatistics stats = {};
  ASSERT_EQ(dialup.GetStatistics(entries[0].handle, &stats).code(), kErrorSuccess);
  // A counter cut to 32 bits would give 5000000123 - 4294967296 = 705032827 here.
  EXPECT_EQ(stats.bytes_received, 5000000123u);  // past 32 bits
  EXPECT_EQ(stats.bytes_sent, 234567u);
}

TEST(DialUpTest, RoomTooSmallGives603AndTheCount) {
  LinuxDialUp dialup(FixtureRoots("dialup_3g"));
  DialUpConnection entries[2];
  // The count goes in as the room in the array and comes back as the number of connections, even
  // when the call fails.
  std::uint32_t count = 2;
  EXPECT_EQ(dialup.EnumConnections(entries, &count).code(), kErrorBufferTooSmall);
  EXPECT_EQ(count, 3u);
}

TEST(DialUpTest, NoPppUnitMeansNoConnection) {
  LinuxDialUp dialup(FixtureRoots("laptop"));
  // Starts at a value other than 0, so the 0 below must have been written by the call.
  std::uint32_t count = 5;
  DialUpConnection entry;
  EXPECT_EQ(dialup.EnumConnections(&entry, &count).code(), kErrorSuccess);
  EXPECT_EQ(count, 0u);
}

TEST(DialUpTest, StatisticsOfAnythingButALivePppUnitFail) {
  MachineCopy machine("dialup_3g");
  LinuxDialUp dialup(machine.roots());
  DialUpStatistics stats = {};
  // An interface that exists is not enough: index 2 is present but is no PPP unit.
  EXPECT_EQ(dialup.GetStatistics(2, &stats).code(), kErrorInvalidHandle);  // enp2s0
  EXPECT_EQ(dialup.GetStatistics(99, &stats).code(), kErrorInvalidHandle);
  EXPECT_EQ(dialup.GetStatistics(0, &stats).code(), kErrorInvalidHandle);
  // The handle works first, so the failure after the removal shows that the same object looks at
  // the tree again and does not rely on its earlier answer.
  ASSERT_EQ(dialup.GetStatistics(3, &stats).code(), kErrorSuccess);
  machine.Remove("sys/class/net/ppp0");  // the connection ended
  EXPECT_EQ(dialup.GetStatistics(3, &stats).code(), kErrorInvalidHandle);
}

// One change to the dialup_3g machine and the device types expected from it, in the order the
// units are enumerated. A type of "ppp" stands for a unit whose channel could not be told.
struct ChannelCase {
  const char* what;
  std::function<void(const MachineCopy&)> change;
  std::vector<std::wstring> types;
};

TEST(DialUpTest, HowTheChannelOfAUnitIsRecognised) {
  const ChannelCase cases[] = {
      {"descriptors unreadable: the command line names the tty",
       [](const MachineCopy& m) { m.Remove("proc/1234/fd"); },
       {L"modem", L"pppoe", L"vpn"}},
      {"no pid file among several units: unknown",
       [](const MachineCopy& m) { m.Remove("run/ppp0.pid"); },
       {L"ppp", L"pppoe", L"vpn"}},
      {"pid file of a process that is no pppd: unknown",
       [](const MachineCopy& m) { m.Write("run/ppp0.pid", "1500"); },
       {L"ppp", L"pppoe", L"vpn"}},
      {"a lone unit without pid file and one pppd",
       [](const MachineCopy& m) {
         // Leaves ppp0 as the only unit and process 1234 as the only pppd. With one of each the
         // pairing is clear without a pid file, unlike the case above where several units remain.
         for (const char* p :
              {"run/ppp0.pid", "sys/class/net/ppp1", "sys/class/net/ppp2", "proc/1300", "proc/1400"}) {
           m.Remove(p);
         }
       },
       {L"modem"}},
      {"a socket without a PPPoE session is a tunnel",
       [](const MachineCopy& m) { m.Remove("proc/net/pppoe"); },
       {L"modem", L"vpn", L"vpn"}},
      {"a terminal on descriptors 0 to 2 is no pty channel",
       [](const MachineCopy& m) { m.Remove("proc/1400/fd/7"); },
       {L"modem", L"pppoe", L"ppp"}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, since the changes delete files the next case needs. The change
    // is made before the backend object exists, so nothing it remembers can affect the result.
    MachineCopy machine("dialup_3g");
    c.change(machine);
    LinuxDialUp dialup(machine.roots());
    EXPECT_EQ(DeviceTypes(dialup), c.types) << c.what;
  }
}

TEST(DialUpTest, ChannelIsLookedUpOncePerUnit) {
  // Goal: a metering cycle does not walk /proc again for a known unit, and a
  // unit that goes is forgotten, so a new unit at that index is looked up.
  MachineCopy machine("dialup_3g");
  // The same object serves the whole test, because what it remembers about a unit is the thing
  // being tested.
  LinuxDialUp dialup(machine.roots());
  ASSERT_EQ(DeviceTypes(dialup)[0], L"modem");
  machine.Remove("proc/1234");  // would make it unknown if looked up again
  EXPECT_EQ(DeviceTypes(dialup)[0], L"modem");
  // Moves the folder out of sys/class/net instead of deleting it, so that the unit can come back
  // later with the same index.
  machine.Rename("sys/class/net/ppp0", "ppp0.gone");
  // This enumeration is a needed step as well as a check: it runs while ppp0 is away, which is
  // when the object can notice the loss and forget the unit.
  EXPECT_EQ(DeviceTypes(dialup).size(), 2u);
  machine.Rename("ppp0.gone", "sys/class/net/ppp0");
  // Process 1234 is still gone, so a new lookup finds no channel. A remembered answer would still
  // say "modem".
  EXPECT_EQ(DeviceTypes(dialup)[0], L"ppp");
}

}  // namespace
}  // namespace wanmeter::platform::linux_backend
