#include "platform/linux/net.h"

#include <linux/if.h>
#include <linux/if_arp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/linux/files.h"
#include "platform/linux/ppp.h"

namespace wanmeter::platform::linux_backend {
namespace {

constexpr std::uint32_t kOidGenMediaInUse = 0x00010104;
constexpr std::uint32_t kOidGenPhysicalMedium = 0x00010202;

constexpr std::uint32_t kNdisMedium8023 = 0;
constexpr std::uint32_t kNdisMediumWan = 3;
constexpr std::uint32_t kNdisMediumWirelessWan = 9;
constexpr std::uint32_t kNdisPhysicalMediumWirelessWan = 8;
constexpr std::uint32_t kNdisPhysicalMediumNative80211 = 9;
constexpr std::uint32_t kNdisPhysicalMediumBluetooth = 10;
constexpr std::uint32_t kNdisPhysicalMedium8023 = 14;

// Windows' operational states of an interface row.
constexpr std::int32_t kOperNonOperational = 0;
constexpr std::int32_t kOperDisconnected = 2;
constexpr std::int32_t kOperConnecting = 3;
constexpr std::int32_t kOperConnected = 4;
constexpr std::int32_t kOperOperational = 5;

// Drivers of modems' data interfaces that the kernel does not always mark
// with DEVTYPE=wwan (older kernels, drivers outside usbnet).
constexpr std::array<const char*, 7> kWwanDrivers = {
    "qmi_wwan",      "cdc_mbim", "huawei_cdc_ncm", "sierra_net", "mhi_net",
    "mhi_wwan_mbim", "hso"};

// Buses of paravirtual NICs: Ethernet framing, but no physical port that the
// guest could know the medium of.
constexpr std::array<const char*, 3> kParavirtualBuses = {"virtio", "xen",
                                                          "vmbus"};

template <std::size_t N>
bool Contains(const std::array<const char*, N>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string NetDir(const SystemRoots& roots, const std::string& name) {
  return roots.sys + "/class/net/" + name;
}

// Copies `text` into `out` of `size` bytes, zero-terminated, cut at a
// character boundary so that a UTF-8 product string is never left with half
// a character at its end.
void CopyText(char* out, std::size_t size, const std::string& text) {
  std::size_t n = std::min(text.size(), size - 1);
  n = std::min(n, std::strlen(text.c_str()));
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Windows' operational state from the kernel's RFC 2863 operstate and the
// interface flags.
std::int32_t OperStatus(std::uint8_t operstate, std::uint32_t flags) {
  bool admin_up = (flags & IFF_UP) != 0;
  if (operstate == IF_OPER_UP) return kOperOperational;
  if (operstate == IF_OPER_DORMANT) return kOperConnecting;
  if (operstate == IF_OPER_UNKNOWN) {
    // Drivers that keep no operstate (ppp, tun, some WWAN drivers) leave it
    // unknown; the running flag then says whether the link carries traffic.
    if (admin_up && (flags & IFF_RUNNING) != 0) return kOperConnected;
    return admin_up ? kOperDisconnected : kOperNonOperational;
  }
  if (operstate == IF_OPER_DOWN || operstate == IF_OPER_LOWERLAYERDOWN) {
    return admin_up ? kOperDisconnected : kOperNonOperational;
  }
  return kOperNonOperational;  // notpresent, testing
}

bool MediumInUse(LinkKind kind, std::uint32_t link_type, std::uint32_t* value) {
  switch (kind) {
    case LinkKind::kWwan:
      // A modem in Ethernet mode exchanges 802.3 frames with the host, as
      // Windows' NDIS-emulating modems do; a raw-IP one is a WWAN medium.
      *value =
          link_type == ARPHRD_ETHER ? kNdisMedium8023 : kNdisMediumWirelessWan;
      return true;
    case LinkKind::kWireless:
    case LinkKind::kBluetooth:
    case LinkKind::kWiredEthernet:
    case LinkKind::kVirtualEthernet: *value = kNdisMedium8023; return true;
    case LinkKind::kPpp: *value = kNdisMediumWan; return true;
    default: return false;
  }
}

bool PhysicalMedium(LinkKind kind, std::uint32_t* value) {
  switch (kind) {
    case LinkKind::kWwan: *value = kNdisPhysicalMediumWirelessWan; return true;
    case LinkKind::kWireless:
      *value = kNdisPhysicalMediumNative80211;
      return true;
    case LinkKind::kBluetooth:
      *value = kNdisPhysicalMediumBluetooth;
      return true;
    case LinkKind::kWiredEthernet:
      *value = kNdisPhysicalMedium8023;
      return true;
    default: return false;  // nothing known of the medium beneath
  }
}

class LinuxAdapterDevice : public AdapterDevice {
 public:
  LinuxAdapterDevice(LinkKind kind, std::uint32_t link_type)
      : kind_(kind), link_type_(link_type) {}

  bool QueryOid(std::uint32_t oid, std::uint32_t* value) override {
    if (value == nullptr) return false;
    if (oid == kOidGenMediaInUse) return MediumInUse(kind_, link_type_, value);
    if (oid == kOidGenPhysicalMedium) return PhysicalMedium(kind_, value);
    return false;
  }

 private:
  LinkKind kind_;
  std::uint32_t link_type_;
};

// The description of a non-PPP interface: its device's product text, else
// what udev or the kernel say the virtual interface is.
std::string InterfaceDescription(const SystemRoots& roots,
                                 const std::string& name, std::uint32_t index) {
  std::string dir = NetDir(roots, name);
  std::string db = "n" + std::to_string(index);
  std::string device = Canonical(dir + "/device");
  std::string text = DeviceText(roots, device, db);
  if (!text.empty()) return text;
  std::string driver = UdevProperty(roots, db, "ID_NET_DRIVER");
  if (driver.empty()) {
    std::string uevent;
    ReadSmallFile(dir + "/uevent", &uevent);
    driver = KeyValue(uevent, "DEVTYPE");
  }
  return driver.empty() ? "Virtual interface"
                        : "Virtual interface (" + driver + ")";
}

struct Listed {
  std::uint32_t index;
  std::uint32_t type;  // ARPHRD_*
  std::string name;
};

}  // namespace

LinkKind ClassifyLink(const SystemRoots& roots, const std::string& name,
                      std::uint32_t link_type) {
  if (link_type == ARPHRD_LOOPBACK) return LinkKind::kLoopback;
  if (link_type == ARPHRD_PPP) return LinkKind::kPpp;
  std::string dir = NetDir(roots, name);
  std::string uevent;
  ReadSmallFile(dir + "/uevent", &uevent);
  std::string devtype = KeyValue(uevent, "DEVTYPE");
  std::string device = Canonical(dir + "/device");
  std::string driver, bus;
  if (!device.empty()) {
    driver = LinkBasename(device + "/driver");
    bus = LinkBasename(device + "/subsystem");
  }
  // usbnet and the WWAN core mark modem data interfaces DEVTYPE=wwan;
  // qmi_wwan adds its qmi attribute group; a netdev of the WWAN core sits
  // on a device of the wwan class.
  if (devtype == "wwan" || PathExists(dir + "/qmi") || bus == "wwan" ||
      Contains(kWwanDrivers, driver)) {
    return LinkKind::kWwan;
  }
  if (devtype == "wlan" || PathExists(dir + "/wireless") ||
      PathExists(dir + "/phy80211")) {
    return LinkKind::kWireless;
  }
  if (devtype == "bluetooth") return LinkKind::kBluetooth;
  if (link_type == ARPHRD_ETHER) {
    if (device.empty() || Contains(kParavirtualBuses, bus)) {
      return LinkKind::kVirtualEthernet;
    }
    return LinkKind::kWiredEthernet;
  }
  switch (link_type) {
    case ARPHRD_NONE:
    case ARPHRD_RAWIP:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE: return LinkKind::kTunnel;
    default: return LinkKind::kOther;
  }
}

std::uint32_t InterfaceType(LinkKind kind) {
  switch (kind) {
    case LinkKind::kWwan: return kIfTypeWwan;
    case LinkKind::kWireless: return kIfTypeIeee80211;
    case LinkKind::kBluetooth:
    case LinkKind::kWiredEthernet:
    case LinkKind::kVirtualEthernet: return kIfTypeEthernet;
    case LinkKind::kPpp: return kIfTypePpp;
    case LinkKind::kLoopback: return kIfTypeLoopback;
    case LinkKind::kTunnel: return kIfTypeTunnel;
    case LinkKind::kOther: break;
  }
  return kIfTypeOther;
}

std::string InterfaceNames::Find(std::uint32_t index) {
  auto it = names_.find(index);
  if (it != names_.end()) {
    std::uint64_t current = 0;
    if (ReadNumber(NetDir(roots_, it->second) + "/ifindex", &current) == 0 &&
        current == index) {
      return it->second;
    }
  }
  // Unknown, renamed or gone: read the directory's indices afresh.
  names_.clear();
  std::vector<std::string> entries;
  if (ListDirectory(roots_.sys + "/class/net", &entries) != 0) return {};
  for (const auto& entry : entries) {
    std::uint64_t value = 0;
    if (!IsPlainName(entry) ||
        ReadNumber(NetDir(roots_, entry) + "/ifindex", &value) != 0 ||
        value > std::numeric_limits<std::uint32_t>::max()) {
      continue;
    }
    names_[static_cast<std::uint32_t>(value)] = entry;
  }
  it = names_.find(index);
  return it == names_.end() ? std::string() : it->second;
}

Status LinuxNetAdapters::ListAdapters(AdapterEntry* entries,
                                      std::uint32_t* count) {
  if (count == nullptr) return Status(kErrorInvalidParameter);
  try {
    std::vector<std::string> names;
    int error = ListDirectory(roots_.sys + "/class/net", &names);
    if (error != 0) return ErrnoStatus(error);
    std::vector<Listed> listed;
    for (const auto& name : names) {
      std::uint64_t index = 0, type = 0;
      if (!IsPlainName(name) ||
          ReadNumber(NetDir(roots_, name) + "/ifindex", &index) != 0 ||
          ReadNumber(NetDir(roots_, name) + "/type", &type) != 0 ||
          index > std::numeric_limits<std::uint32_t>::max()) {
        continue;  // gone while listed, or not an interface
      }
      if (type == ARPHRD_LOOPBACK) continue;  // the adapter list omits it
      listed.push_back({static_cast<std::uint32_t>(index),
                        static_cast<std::uint32_t>(type), name});
    }
    if (listed.empty()) return Status(kErrorNoData);
    std::sort(
        listed.begin(), listed.end(),
        [](const Listed& a, const Listed& b) { return a.index < b.index; });
    auto needed = static_cast<std::uint32_t>(listed.size());
    if (entries == nullptr || *count < needed) {
      *count = needed;
      return Status(kErrorBufferOverflow);
    }

    std::size_t ppp_units =
        std::count_if(listed.begin(), listed.end(),
                      [](const Listed& l) { return l.type == ARPHRD_PPP; });
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const Listed& l = listed[i];
      LinkKind kind = ClassifyLink(roots_, l.name, l.type);
      std::string description =
          kind == LinkKind::kPpp
              ? PppDescription(roots_,
                               FindPppChannel(roots_, l.name, ppp_units == 1))
              : InterfaceDescription(roots_, l.name, l.index);
      AdapterEntry& e = entries[i];
      std::memset(&e, 0, sizeof e);
      CopyText(e.name, sizeof e.name, l.name);
      CopyText(e.description, sizeof e.description, description);
      e.index = l.index;
      e.type = InterfaceType(kind);
      std::lock_guard<std::mutex> lock(mutex_);
      auto known = known_.find(l.index);
      if (known == known_.end() || known->second.name != l.name) {
        known_[l.index] = Known{l.name, kind};
      }
    }
    *count = needed;
    return Status(kErrorSuccess);
  } catch (const std::bad_alloc&) {
    return Status(kErrorNotEnoughMemory);
  }
}

LinuxNetAdapters::LinuxNetAdapters(SystemRoots roots,
                                   std::unique_ptr<LinkTable> links)
    : roots_(std::move(roots)), links_(std::move(links)) {
  if (!links_) links_ = MakeLinkTable(roots_);
}

std::uint32_t LinuxNetAdapters::ReadSpeed(const std::string& name) const {
  // The kernel answers speed in Mbit/s, -1 or EINVAL when it does not know
  // it. Speeds beyond what 32 bits hold are kept at the largest value
  // rather than wrapped, which could make a 10 Gbit/s link look slow.
  std::int64_t mbits = 0;
  if (!IsPlainName(name) ||
      ReadSigned(NetDir(roots_, name) + "/speed", &mbits) != 0 || mbits <= 0) {
    return 0;
  }
  std::uint64_t bits = static_cast<std::uint64_t>(mbits) * 1000000u;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bits, std::numeric_limits<std::uint32_t>::max()));
}

void LinuxNetAdapters::FillRow(const LinkState& link, bool read_speed,
                               InterfaceRow* row) {
  auto known = known_.find(link.index);
  if (known == known_.end() || known->second.name != link.name) {
    std::string name = link.name;
    LinkKind kind = IsPlainName(name)
                        ? ClassifyLink(roots_, name, link.link_type)
                        : LinkKind::kOther;
    known = known_.insert_or_assign(link.index, Known{name, kind}).first;
  }
  Known& k = known->second;
  if (read_speed || !k.speed_read) {
    k.speed = ReadSpeed(k.name);
    k.speed_read = true;
  }
  row->index = link.index;
  row->type = InterfaceType(k.kind);
  row->speed = k.speed;
  row->oper_status = OperStatus(link.operstate, link.flags);
  row->in_octets = link.rx_bytes;
  row->out_octets = link.tx_bytes;
}

Status LinuxNetAdapters::GetInterfaceRow(std::uint32_t index,
                                         InterfaceRow* row) {
  if (row == nullptr) return Status(kErrorInvalidParameter);
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    LinkState link;
    bool found = false;
    int error = links_->Read(&index, 1, &link, &found);
    if (error != 0) return ErrnoStatus(error);
    if (!found) return ErrnoStatus(ENOENT);
    FillRow(link, true, row);
    return Status(kErrorSuccess);
  } catch (const std::bad_alloc&) {
    return Status(kErrorNotEnoughMemory);
  }
}

void LinuxNetAdapters::GetInterfaceRows(const std::uint32_t* indices,
                                        std::uint32_t count, InterfaceRow* rows,
                                        Status* results) {
  ReadRows(false, indices, count, rows, results);
}

void LinuxNetAdapters::GetInterfaceCounters(const std::uint32_t* indices,
                                            std::uint32_t count,
                                            InterfaceRow* rows,
                                            Status* results) {
  ReadRows(true, indices, count, rows, results);
}

void LinuxNetAdapters::ReadRows(bool counters_only, const std::uint32_t* indices,
                                std::uint32_t count, InterfaceRow* rows,
                                Status* results) {
  if (count == 0) return;
  if (indices == nullptr || rows == nullptr) {
    for (std::uint32_t i = 0; results != nullptr && i < count; ++i) {
      results[i] = Status(kErrorInvalidParameter);
    }
    return;
  }
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (states_.size() < count) states_.resize(count);
    if (found_room_ < count) {
      found_ = std::make_unique<bool[]>(count);
      found_room_ = count;
    }
    int error = counters_only
                    ? links_->ReadCounters(indices, count, states_.data(), found_.get())
                    : links_->Read(indices, count, states_.data(), found_.get());
    for (std::uint32_t i = 0; i < count; ++i) {
      if (error != 0) {
        results[i] = ErrnoStatus(error);
      } else if (!found_[i]) {
        results[i] = ErrnoStatus(ENOENT);
      } else {
        if (counters_only) {
          rows[i].index = states_[i].index;
          rows[i].in_octets = states_[i].rx_bytes;
          rows[i].out_octets = states_[i].tx_bytes;
        } else {
          FillRow(states_[i], false, &rows[i]);
        }
        results[i] = Status(kErrorSuccess);
      }
    }
  } catch (const std::bad_alloc&) {
    for (std::uint32_t i = 0; i < count; ++i) {
      results[i] = Status(kErrorNotEnoughMemory);
    }
  }
}

std::unique_ptr<AdapterDevice> LinuxNetAdapters::OpenAdapterDevice(
    const char* name) {
  if (name == nullptr) return nullptr;
  try {
    std::string interface_name = name;
    // The name comes from the adapter list, but it names a directory here:
    // anything that is not one plain component opens nothing.
    if (!IsPlainName(interface_name)) return nullptr;
    std::uint64_t link_type = 0;
    if (ReadNumber(NetDir(roots_, interface_name) + "/type", &link_type) != 0) {
      return nullptr;
    }
    auto type = static_cast<std::uint32_t>(link_type);
    return std::make_unique<LinuxAdapterDevice>(
        ClassifyLink(roots_, interface_name, type), type);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace wanmeter::platform::linux_backend
