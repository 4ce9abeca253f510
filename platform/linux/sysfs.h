// Reading the kernel's and udev's view of the machine: small attribute files,
// links and directories under the sysfs, proc and run roots.
//
// Every path the network services read starts at one of the three roots, so
// the same code reads this machine or a tree of plain files and relative
// links laid out like one. Functions that fail report the errno of the
// failing call; none of them throws except for std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wanmeter::platform::linux_backend {

// Where the backend finds the kernel's view (sys, proc) and the run-time
// state that daemons keep (run: udev's database in udev/data, pppd's pid
// files).
struct SystemRoots {
  std::string sys = "/sys";
  std::string proc = "/proc";
  std::string run = "/run";
};

// Reads the file at `path` whole, up to 64 KiB. Returns 0 or the errno.
int ReadSmallFile(const std::string& path, std::string* text);

// Reads a one-value attribute: the file's text without trailing white space.
int ReadAttribute(const std::string& path, std::string* value);

// Reads a decimal (or, with a 0x prefix, hexadecimal) unsigned attribute.
// Returns 0, the errno of the read, or EINVAL when the text is no number.
int ReadNumber(const std::string& path, std::uint64_t* value);

// Reads a signed decimal attribute, as the link speed with its -1 for
// "unknown". Returns 0, the errno, or EINVAL.
int ReadSigned(const std::string& path, std::int64_t* value);

// The text of the symbolic link at `path`. Returns 0 or the errno.
int ReadLinkText(const std::string& path, std::string* target);

// The last component of the link at `path`'s target (a driver's or a
// subsystem's name); empty when there is no link.
std::string LinkBasename(const std::string& path);

// The canonical form of `path` with every link resolved; empty when a
// component is missing.
std::string Canonical(const std::string& path);

bool PathExists(const std::string& path);

// The entries of directory `path` without "." and "..", sorted. Returns 0 or
// the errno.
int ListDirectory(const std::string& path, std::vector<std::string>* names);

// Whether `name` may stand as one path component: not empty, no slash, not
// "." or "..", and short enough for an interface or device name.
bool IsPlainName(const std::string& name);

// The value of `key` in a KEY=value text as uevent files hold it; empty when
// absent.
std::string KeyValue(const std::string& text, const std::string& key);

// The property `key` of the device that udev's database knows as `db_name`
// ("n<ifindex>" for an interface, "c<major>:<minor>" for a character
// device); empty when udev keeps no such record or property.
std::string UdevProperty(const SystemRoots& roots, const std::string& db_name,
                         const std::string& key);

// The product text of the device whose sysfs directory is `device_dir`
// (canonical): the vendor and model as udev's hardware database names them,
// else the USB manufacturer and product strings of the nearest USB device at
// or above it, then the driver bound to it in parentheses. Empty when none
// of these is known.
std::string DeviceText(const SystemRoots& roots, const std::string& device_dir,
                       const std::string& db_name);

// Whether the tty `name` (ttyUSB0, ttyACM1 …) is a port of a modem: a serial
// port bound to a USB modem driver (option, qcserial, sierra …), or an ACM
// interface that declares an AT command set.
bool IsModemTty(const SystemRoots& roots, const std::string& name);

}  // namespace wanmeter::platform::linux_backend
