#include "platform/linux/sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace wanmeter::platform::linux_backend {
namespace {

constexpr std::size_t kMaxSmallFile = 64 * 1024;
// Interface names are at most 15 characters, tty and device names a little
// more; nothing the services look up by name is longer.
constexpr std::size_t kMaxPlainName = 64;

// The USB serial drivers whose ports are modem ports. usb-serial registers
// its port drivers under their own names ("option1" for option), and the
// interface beneath carries the USB driver's name; both are listed.
constexpr std::array<const char*, 10> kModemSerialDrivers = {
    "option", "option1",    "qcserial", "qcaux",  "sierra",
    "zte_ev", "moto-modem", "hso",      "nozomi", "ipw"};

bool IsModemSerialDriver(const std::string& driver) {
  return std::find(kModemSerialDrivers.begin(), kModemSerialDrivers.end(),
                   driver) != kModemSerialDrivers.end();
}

std::string Parent(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int ReadSmallFile(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  text->clear();
  char buffer[4096];
  int error = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
    if (text->size() >= kMaxSmallFile) break;
  }
  ::close(fd);
  return error;
}

int ReadAttribute(const std::string& path, std::string* value) {
  int error = ReadSmallFile(path, value);
  if (error != 0) return error;
  while (!value->empty() && (value->back() == '\n' || value->back() == ' ' ||
                             value->back() == '\t' || value->back() == '\r' ||
                             value->back() == '\0')) {
    value->pop_back();
  }
  return 0;
}

int ReadNumber(const std::string& path, std::uint64_t* value) {
  std::string text;
  int error = ReadAttribute(path, &text);
  if (error != 0) return error;
  if (text.empty() || text[0] == '-' || text[0] == '+') return EINVAL;
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') return EINVAL;
  *value = parsed;
  return 0;
}

int ReadSigned(const std::string& path, std::int64_t* value) {
  std::string text;
  int error = ReadAttribute(path, &text);
  if (error != 0) return error;
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return EINVAL;
  *value = parsed;
  return 0;
}

int ReadLinkText(const std::string& path, std::string* target) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
  target->assign(buffer, static_cast<std::size_t>(n));
  return 0;
}

std::string LinkBasename(const std::string& path) {
  std::string target;
  if (ReadLinkText(path, &target) != 0) return {};
  auto slash = target.find_last_of('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::string Canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return {};
  return resolved.get();
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int ListDirectory(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return errno;
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> closer(dir);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names->push_back(std::move(name));
  }
  std::sort(names->begin(), names->end());
  return 0;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxPlainName && name != "." &&
         name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string KeyValue(const std::string& text, const std::string& key) {
  std::string prefix = key + "=";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, prefix.size(), prefix) == 0) {
      return text.substr(pos + prefix.size(), end - pos - prefix.size());
    }
    pos = end + 1;
  }
  return {};
}

std::string UdevProperty(const SystemRoots& roots, const std::string& db_name,
                         const std::string& key) {
  if (!IsPlainName(db_name)) return {};
  std::string text;
  if (ReadSmallFile(roots.run + "/udev/data/" + db_name, &text) != 0) {
    return {};
  }
  // The database keeps one record a line; properties are the "E:" lines.
  return KeyValue(text, "E:" + key);
}

std::string DeviceText(const SystemRoots& roots, const std::string& device_dir,
                       const std::string& db_name) {
  std::string vendor = UdevProperty(roots, db_name, "ID_VENDOR_FROM_DATABASE");
  std::string model = UdevProperty(roots, db_name, "ID_MODEL_FROM_DATABASE");
  if ((vendor.empty() || model.empty()) && !device_dir.empty()) {
    // The kernel keeps the strings a USB device reports about itself on the
    // device, not on its interfaces; the nearest one above holds them.
    std::string sys_root = Canonical(roots.sys);
    for (std::string dir = device_dir;
         dir.size() > sys_root.size() &&
         dir.compare(0, sys_root.size(), sys_root) == 0;
         dir = Parent(dir)) {
      if (!PathExists(dir + "/idVendor")) continue;
      if (vendor.empty()) ReadAttribute(dir + "/manufacturer", &vendor);
      if (model.empty()) ReadAttribute(dir + "/product", &model);
      break;
    }
  }
  std::string text = vendor;
  if (!model.empty()) {
    if (!text.empty()) text += ' ';
    text += model;
  }
  std::string driver =
      device_dir.empty() ? std::string() : LinkBasename(device_dir + "/driver");
  if (!driver.empty()) {
    if (!text.empty()) text += ' ';
    text += "(" + driver + ")";
  }
  return text;
}

bool IsModemTty(const SystemRoots& roots, const std::string& name) {
  if (!IsPlainName(name)) return false;
  std::string device = Canonical(roots.sys + "/class/tty/" + name + "/device");
  if (device.empty()) return false;
  std::string driver = LinkBasename(device + "/driver");
  if (IsModemSerialDriver(driver) ||
      IsModemSerialDriver(LinkBasename(Parent(device) + "/driver"))) {
    return true;
  }
  if (driver != "cdc_acm") return false;
  // An ACM function is a modem when its interface says it speaks an AT
  // command set (protocols 1 to 6 of the communications class's abstract
  // control model); other ACM functions are plain serial lines.
  std::uint64_t cls = 0, subclass = 0, protocol = 0;
  std::string value;
  if (ReadAttribute(device + "/bInterfaceClass", &value) != 0) return false;
  cls = std::strtoull(value.c_str(), nullptr, 16);
  if (ReadAttribute(device + "/bInterfaceSubClass", &value) != 0) return false;
  subclass = std::strtoull(value.c_str(), nullptr, 16);
  if (ReadAttribute(device + "/bInterfaceProtocol", &value) != 0) return false;
  protocol = std::strtoull(value.c_str(), nullptr, 16);
  return cls == 0x02 && subclass == 0x02 && protocol >= 1 && protocol <= 6;
}

}  // namespace wanmeter::platform::linux_backend
