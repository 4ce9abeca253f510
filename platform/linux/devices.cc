#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/files.h"
#include "platform/linux/net.h"

namespace wanmeter::platform::linux_backend {
namespace {

// The setup classes of the Windows counterparts of the devices walked here.
constexpr wchar_t kModemClass[] = L"{4d36e96d-e325-11ce-bfc1-08002be10318}";
constexpr wchar_t kNetClass[] = L"{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr wchar_t kPortsClass[] = L"{4d36e978-e325-11ce-bfc1-08002be10318}";
constexpr wchar_t kUsbClass[] = L"{36fc9e60-c465-11cf-8056-444553540000}";

class LinuxDeviceList : public DeviceList {
 public:
  explicit LinuxDeviceList(std::vector<const wchar_t*> classes)
      : classes_(std::move(classes)) {}

  bool Exists(std::uint32_t member_index) override {
    return member_index < classes_.size();
  }

  Status GetClassGuid(std::uint32_t member_index, wchar_t* buffer,
                      std::uint32_t size_bytes,
                      std::uint32_t* needed_bytes) override {
    if (member_index >= classes_.size()) return Status(kErrorInvalidParameter);
    const wchar_t* guid = classes_[member_index];
    auto needed =
        static_cast<std::uint32_t>((std::wcslen(guid) + 1) * sizeof(wchar_t));
    if (needed_bytes != nullptr) *needed_bytes = needed;
    if (buffer == nullptr || size_bytes < needed) {
      return Status(kErrorInsufficientBuffer);
    }
    std::wmemcpy(buffer, guid, needed / sizeof(wchar_t));
    return Status::Ok();
  }

 private:
  std::vector<const wchar_t*> classes_;
};

// Adds one entry of `guid` per entry of the class directory `dir` whose name
// passes `keep`; a class that this machine lacks adds nothing.
template <typename Keep>
void AddClass(const std::string& dir, const wchar_t* guid, Keep keep,
              std::vector<const wchar_t*>* classes) {
  std::vector<std::string> names;
  if (ListDirectory(dir, &names) != 0) return;
  for (const auto& name : names) {
    if (keep(name)) classes->push_back(guid);
  }
}

}  // namespace

Status LinuxDevices::ListPresentDevices(std::unique_ptr<DeviceList>* list) {
  list->reset();
  try {
    std::vector<std::string> top;
    if (int error = ListDirectory(roots_.sys + "/class", &top); error != 0) {
      return ErrnoStatus(error);
    }

    std::vector<const wchar_t*> classes;
    auto any = [](const std::string&) { return true; };
    AddClass(roots_.sys + "/class/net", kNetClass, any, &classes);
    // USB devices, not their interfaces ("1-2:1.0") or the root hubs' ports.
    AddClass(
        roots_.sys + "/bus/usb/devices", kUsbClass,
        [](const std::string& name) {
          return name.find(':') == std::string::npos;
        },
        &classes);
    // A tty with a device behind it is a serial port or a modem's port;
    // virtual consoles and pseudo terminals have none.
    std::string tty_dir = roots_.sys + "/class/tty/";
    std::vector<std::string> ttys;
    if (ListDirectory(tty_dir, &ttys) == 0) {
      for (const auto& tty : ttys) {
        if (!PathExists(tty_dir + tty + "/device")) continue;
        classes.push_back(IsModemTty(roots_, tty) ? kModemClass : kPortsClass);
      }
    }
    // Every WWAN device and control port (AT, MBIM, QMI) is part of a modem,
    // and so is every USB management channel of an MBIM or QMI function.
    AddClass(roots_.sys + "/class/wwan", kModemClass, any, &classes);
    AddClass(
        roots_.sys + "/class/usbmisc", kModemClass,
        [](const std::string& name) {
          return name.compare(0, 7, "cdc-wdm") == 0;
        },
        &classes);
    *list = std::make_unique<LinuxDeviceList>(std::move(classes));
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status(kErrorNotEnoughMemory);
  }
}

}  // namespace wanmeter::platform::linux_backend
