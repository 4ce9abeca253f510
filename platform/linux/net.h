// Network adapters, present devices and dial-up connections on Linux, read
// from sysfs, /proc and udev's database.
//
// An adapter is a network interface other than the loopback: its index is
// the interface index, its name the interface name, and its description the
// product and driver text that the kernel and udev keep for the device
// behind it. The interface type, the two NDIS media values and the
// operational status are derived from what the kernel knows of the link; the
// mapping, and why, is written down in platform/linux/INPUTS.md.
//
// Each service may be called from several threads at once (the meter's
// worker, the notifier's thread, the host's threads); each guards its caches
// with its own mutex, held only while it reads a handful of small files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices.h"
#include "platform/dialup.h"
#include "platform/linux/links.h"
#include "platform/linux/sysfs.h"
#include "platform/net.h"

namespace wanmeter::platform::linux_backend {

// Interface types as the adapter list and the interface rows report them.
inline constexpr std::uint32_t kIfTypeOther = 1;
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypePpp = 23;
inline constexpr std::uint32_t kIfTypeLoopback = 24;
inline constexpr std::uint32_t kIfTypeIeee80211 = 71;
inline constexpr std::uint32_t kIfTypeTunnel = 131;
inline constexpr std::uint32_t kIfTypeWwan = 243;

// What the kernel lets one tell of a link's medium.
enum class LinkKind {
  kWwan,             // a mobile-broadband modem's data interface
  kWireless,         // an 802.11 interface
  kBluetooth,        // a Bluetooth network (PAN) interface
  kWiredEthernet,    // an Ethernet port of a PCI, USB or platform device
  kVirtualEthernet,  // Ethernet framing without a physical port: veth,
                     // bridges, taps, paravirtual NICs
  kPpp,
  kLoopback,
  kTunnel,  // headerless IP links other than WWAN
  kOther,
};

// The kind of interface `name` whose link type (ARPHRD_*) is `link_type`.
LinkKind ClassifyLink(const SystemRoots& roots, const std::string& name,
                      std::uint32_t link_type);

// The interface type of a link of `kind`.
std::uint32_t InterfaceType(LinkKind kind);

// Finds interface names by interface index. A name, once found, is checked
// against its own ifindex file on each use, so a renamed or replaced
// interface sends the lookup back to the directory. Not thread-safe: its
// owner's mutex guards it.
class InterfaceNames {
 public:
  explicit InterfaceNames(const SystemRoots& roots) : roots_(roots) {}
  // The interface's name, or empty when no interface has `index`.
  std::string Find(std::uint32_t index);

 private:
  SystemRoots roots_;
  std::map<std::uint32_t, std::string> names_;
};

class LinuxNetAdapters : public NetAdapters {
 public:
  // The rows come from `links`, by default the link table of the machine
  // under `roots` (MakeLinkTable: on a real sysfs, the kernel's through
  // rtnetlink); the adapter list, the classification and the link speed
  // come from the files under `roots`.
  explicit LinuxNetAdapters(SystemRoots roots,
                            std::unique_ptr<LinkTable> links = nullptr);

  Status ListAdapters(AdapterEntry* entries, std::uint32_t* count) override;
  // Reads the link's counters, flags and operational state from the link
  // table and its speed from sysfs; the interface's kind is found once per
  // index and name.
  Status GetInterfaceRow(std::uint32_t index, InterfaceRow* row) override;
  // All the rows from one read of the link table; the speed is the one read
  // when GetInterfaceRow last read the interface, and sysfs is read only for
  // an interface (index and name) not seen before.
  void GetInterfaceRows(const std::uint32_t* indices, std::uint32_t count,
                        InterfaceRow* rows, Status* results) override;
  // The counters from one counters-only read of the link table; neither the
  // interface's kind nor sysfs is looked at.
  void GetInterfaceCounters(const std::uint32_t* indices, std::uint32_t count,
                            InterfaceRow* rows, Status* results) override;
  // Opens the interface `name`: null when no such interface exists. The
  // device answers OID_GEN_MEDIA_IN_USE and OID_GEN_PHYSICAL_MEDIUM from the
  // link's kind as it was when opened, and no other object.
  std::unique_ptr<AdapterDevice> OpenAdapterDevice(const char* name) override;

 private:
  struct Known {
    std::string name;
    LinkKind kind;
    std::uint32_t speed = 0;  // bits per second, as last read; 0: unknown
    bool speed_read = false;
  };
  // The row of `link`; reads sysfs for its kind and speed when the index
  // is new or renamed, or when `read_speed` says so. Holds mutex_.
  void FillRow(const LinkState& link, bool read_speed, InterfaceRow* row);
  // GetInterfaceRows, or with `counters_only` GetInterfaceCounters.
  void ReadRows(bool counters_only, const std::uint32_t* indices,
                std::uint32_t count, InterfaceRow* rows, Status* results);
  // The link speed from sysfs in bits per second, 0 when unknown.
  std::uint32_t ReadSpeed(const std::string& name) const;

  const SystemRoots roots_;
  std::mutex mutex_;
  std::unique_ptr<LinkTable> links_;
  // What is known of each interface seen, by index: the name it had then,
  // its kind (which does not change while the link exists) and its speed.
  std::map<std::uint32_t, Known> known_;
  // The link table's answers, kept from one read to the next.
  std::vector<LinkState> states_;
  std::unique_ptr<bool[]> found_;
  std::size_t found_room_ = 0;
};

// Present devices: network interfaces, USB devices, serial ports, modem
// ports, WWAN ports and USB management (cdc-wdm) devices, each with the
// setup class GUID of its Windows counterpart. The list is a snapshot taken
// when it is made.
class LinuxDevices : public Devices {
 public:
  explicit LinuxDevices(SystemRoots roots) : roots_(std::move(roots)) {}
  // Fails with the errno's code when sysfs's class directory cannot be read
  // at all.
  Status ListPresentDevices(std::unique_ptr<DeviceList>* list) override;

 private:
  const SystemRoots roots_;
};

// Dial-up connections: the machine's ppp units, each with the device type
// of its channel ("modem" for a serial line) and its 64-bit byte counters.
// A connection's handle is its interface index.
class LinuxDialUp : public DialUp {
 public:
  explicit LinuxDialUp(SystemRoots roots)
      : roots_(std::move(roots)), names_(roots_) {}

  Status EnumConnections(DialUpConnection* entries,
                         std::uint32_t* count) override;
  // Fails with kErrorInvalidHandle when no ppp unit has that index any more.
  Status GetStatistics(std::uint64_t handle,
                       DialUpStatistics* statistics) override;

 private:
  const SystemRoots roots_;
  std::mutex mutex_;
  InterfaceNames names_;
  // The device type of each unit by index, found once per unit's life.
  std::map<std::uint32_t, std::wstring> device_types_;
};

}  // namespace wanmeter::platform::linux_backend
