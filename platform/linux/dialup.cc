#include <linux/if_arp.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <limits>
#include <new>
#include <set>
#include <vector>

#include "platform/linux/files.h"
#include "platform/linux/net.h"
#include "platform/linux/ppp.h"

namespace wanmeter::platform::linux_backend {
namespace {

struct Unit {
  std::uint32_t index;
  std::string name;
};

bool IsPppUnit(const std::string& dir) {
  std::uint64_t type = 0;
  return ReadNumber(dir + "/type", &type) == 0 && type == ARPHRD_PPP;
}

}  // namespace

Status LinuxDialUp::EnumConnections(DialUpConnection* entries,
                                    std::uint32_t* count) {
  if (count == nullptr) return Status(kErrorInvalidParameter);
  try {
    std::string net_dir = roots_.sys + "/class/net/";
    std::vector<std::string> names;
    int error = ListDirectory(net_dir, &names);
    if (error != 0) return ErrnoStatus(error);
    std::vector<Unit> units;
    for (const auto& name : names) {
      std::uint64_t index = 0;
      if (!IsPlainName(name) || !IsPppUnit(net_dir + name) ||
          ReadNumber(net_dir + name + "/ifindex", &index) != 0 ||
          index > std::numeric_limits<std::uint32_t>::max()) {
        continue;
      }
      units.push_back({static_cast<std::uint32_t>(index), name});
    }
    std::sort(units.begin(), units.end(),
              [](const Unit& a, const Unit& b) { return a.index < b.index; });
    auto needed = static_cast<std::uint32_t>(units.size());
    if (*count < needed || (needed > 0 && entries == nullptr)) {
      *count = needed;
      return Status(kErrorBufferTooSmall);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    // A unit's channel does not change while it exists, so it is looked up
    // once per unit, not on every metering cycle.
    std::set<std::uint32_t> present;
    for (std::uint32_t i = 0; i < needed; ++i) {
      const Unit& unit = units[i];
      present.insert(unit.index);
      std::wstring type;
      auto known = device_types_.find(unit.index);
      if (known != device_types_.end()) {
        type = known->second;
      } else {
        PppChannel channel = FindPppChannel(roots_, unit.name, needed == 1);
        type = DialUpDeviceType(channel.kind);
        // A daemon that has not written its pid file yet is asked again on
        // the next call.
        if (channel.kind != PppChannelKind::kUnknown) {
          device_types_[unit.index] = type;
        }
      }
      DialUpConnection& e = entries[i];
      e = {};
      e.handle = unit.index;
      std::wcsncpy(e.device_type, type.c_str(), 16);
    }
    for (auto it = device_types_.begin(); it != device_types_.end();) {
      it = present.count(it->first) ? std::next(it) : device_types_.erase(it);
    }
    *count = needed;
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status(kErrorNotEnoughMemory);
  }
}

Status LinuxDialUp::GetStatistics(std::uint64_t handle,
                                  DialUpStatistics* statistics) {
  if (statistics == nullptr) return Status(kErrorInvalidParameter);
  if (handle == 0 || handle > std::numeric_limits<std::uint32_t>::max()) {
    return ErrnoStatus(EBADF);
  }
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string name = names_.Find(static_cast<std::uint32_t>(handle));
    std::string dir = roots_.sys + "/class/net/" + name;
    // The connection ended, or its index now names another interface.
    if (name.empty() || !IsPppUnit(dir)) return ErrnoStatus(EBADF);
    std::uint64_t rx = 0, tx = 0;
    int error = ReadNumber(dir + "/statistics/rx_bytes", &rx);
    if (error == 0) error = ReadNumber(dir + "/statistics/tx_bytes", &tx);
    if (error != 0) return ErrnoStatus(error);
    statistics->bytes_received = rx;
    statistics->bytes_sent = tx;
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status(kErrorNotEnoughMemory);
  }
}

}  // namespace wanmeter::platform::linux_backend
