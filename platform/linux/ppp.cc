#include "platform/linux/ppp.h"

#include <cstdlib>
#include <vector>

namespace wanmeter::platform::linux_backend {
namespace {

constexpr char kDaemonName[] = "pppd";

bool IsDaemon(const SystemRoots& roots, const std::string& pid) {
  std::string comm;
  return ReadAttribute(roots.proc + "/" + pid + "/comm", &comm) == 0 &&
         comm == kDaemonName;
}

bool IsNumber(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The pid of the pppd that made `unit`, or empty.
std::string FindDaemon(const SystemRoots& roots, const std::string& unit,
                       bool sole_unit) {
  std::string text;
  if (ReadSmallFile(roots.run + "/" + unit + ".pid", &text) == 0) {
    std::string pid = text.substr(0, text.find('\n'));
    if (IsNumber(pid) && IsDaemon(roots, pid)) return pid;
  }
  if (!sole_unit) return {};
  std::vector<std::string> entries;
  if (ListDirectory(roots.proc, &entries) != 0) return {};
  std::string found;
  for (const auto& entry : entries) {
    if (!IsNumber(entry) || !IsDaemon(roots, entry)) continue;
    if (!found.empty()) return {};  // two daemons: which one is unknowable
    found = entry;
  }
  return found;
}

// The device name in a path to a device node ("/dev/ttyUSB0" → "ttyUSB0",
// "/dev/pts/3" → "pts/3"); empty for anything else. Descriptor links under
// /proc read as absolute /dev paths; trees laid out for tests keep them
// relative to their own root, so the part after the last dev directory is
// what counts.
std::string DeviceNodeName(const std::string& path) {
  if (path.compare(0, 4, "dev/") == 0) return path.substr(4);
  auto pos = path.rfind("/dev/");
  return pos == std::string::npos ? std::string() : path.substr(pos + 5);
}

// Ttys that stand for a terminal rather than a line: the controlling
// terminal, the console and the virtual consoles (tty1 …).
bool IsTerminal(const std::string& name) {
  if (name == "tty" || name == "console") return true;
  if (name.compare(0, 3, "tty") != 0 || name.size() == 3) return false;
  return IsNumber(name.substr(3));
}

// What one descriptor or command-line argument says about the channel.
struct Evidence {
  std::string serial;
  bool modem_port = false;  // `serial` is a known modem port
  bool pty = false;
  bool socket = false;
  bool pppoe = false;
  bool tunnel = false;
};

void NoteTty(const SystemRoots& roots, const std::string& name,
             Evidence* evidence) {
  if (!IsPlainName(name) || IsTerminal(name)) return;
  if (!PathExists(roots.sys + "/class/tty/" + name)) return;
  // Prefer a known modem port when the daemon holds several lines.
  bool modem = IsModemTty(roots, name);
  if (evidence->serial.empty() || (modem && !evidence->modem_port)) {
    evidence->serial = name;
    evidence->modem_port = modem;
  }
}

void ReadDescriptors(const SystemRoots& roots, const std::string& pid,
                     Evidence* evidence) {
  std::string fd_dir = roots.proc + "/" + pid + "/fd";
  std::vector<std::string> fds;
  if (ListDirectory(fd_dir, &fds) != 0) return;
  for (const auto& fd : fds) {
    std::string target;
    if (ReadLinkText(fd_dir + "/" + fd, &target) != 0) continue;
    if (target.compare(0, 7, "socket:") == 0) {
      evidence->socket = true;
      continue;
    }
    std::string name = DeviceNodeName(target);
    if (name.compare(0, 4, "pts/") == 0) {
      // Descriptors 0 to 2 of a daemon started from a terminal are that
      // terminal; a "pty" channel is opened later.
      if (std::atoi(fd.c_str()) > 2) evidence->pty = true;
      continue;
    }
    NoteTty(roots, name, evidence);
  }
}

void ReadCommandLine(const SystemRoots& roots, const std::string& pid,
                     Evidence* evidence) {
  std::string text;
  if (ReadSmallFile(roots.proc + "/" + pid + "/cmdline", &text) != 0) return;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\0', pos);
    if (end == std::string::npos) end = text.size();
    std::string arg = text.substr(pos, end - pos);
    pos = end + 1;
    if (arg == "pty") evidence->pty = true;
    if (arg.find("pppoe") != std::string::npos) evidence->pppoe = true;
    if (arg.find("l2tp") != std::string::npos ||
        arg.find("pptp") != std::string::npos ||
        arg.find("sstp") != std::string::npos) {
      evidence->tunnel = true;
    }
    std::string name = DeviceNodeName(arg);
    NoteTty(roots, name.empty() ? arg : name, evidence);
  }
}

bool PppoeSessionsExist(const SystemRoots& roots) {
  std::string text;
  if (ReadSmallFile(roots.proc + "/net/pppoe", &text) != 0) return false;
  // A header line, then one line per session.
  auto first = text.find('\n');
  return first != std::string::npos &&
         text.find_first_not_of(" \n", first) != std::string::npos;
}

}  // namespace

PppChannel FindPppChannel(const SystemRoots& roots, const std::string& unit,
                          bool sole_unit) {
  PppChannel channel;
  if (!IsPlainName(unit)) return channel;
  std::string pid = FindDaemon(roots, unit, sole_unit);
  if (pid.empty()) return channel;

  Evidence evidence;
  ReadDescriptors(roots, pid, &evidence);
  if (evidence.serial.empty() && !evidence.pty && !evidence.socket) {
    // The descriptors could not be read (another user's daemon) or showed
    // nothing: the command line names what the daemon was started on.
    ReadCommandLine(roots, pid, &evidence);
  }
  if (evidence.tunnel) {
    channel.kind = PppChannelKind::kTunnel;
  } else if (evidence.pppoe) {
    channel.kind = PppChannelKind::kPppoe;
  } else if (evidence.pty) {
    channel.kind = PppChannelKind::kPty;
  } else if (!evidence.serial.empty()) {
    channel.kind = PppChannelKind::kSerial;
    channel.tty = evidence.serial;
  } else if (evidence.socket) {
    channel.kind = PppoeSessionsExist(roots) ? PppChannelKind::kPppoe
                                             : PppChannelKind::kTunnel;
  }
  return channel;
}

const wchar_t* DialUpDeviceType(PppChannelKind kind) {
  switch (kind) {
    case PppChannelKind::kSerial: return L"modem";
    case PppChannelKind::kPppoe: return L"pppoe";
    case PppChannelKind::kPty:
    case PppChannelKind::kTunnel: return L"vpn";
    case PppChannelKind::kUnknown: break;
  }
  return L"ppp";
}

std::string PppDescription(const SystemRoots& roots,
                           const PppChannel& channel) {
  switch (channel.kind) {
    case PppChannelKind::kSerial: {
      std::string text = "PPP over " + channel.tty;
      std::string tty_dir = roots.sys + "/class/tty/" + channel.tty;
      std::string dev;
      ReadAttribute(tty_dir + "/dev", &dev);
      std::string product =
          DeviceText(roots, Canonical(tty_dir + "/device"), "c" + dev);
      if (!product.empty()) text += " - " + product;
      return text;
    }
    case PppChannelKind::kPty: return "PPP over a pseudo terminal";
    case PppChannelKind::kPppoe: return "PPP over Ethernet";
    case PppChannelKind::kTunnel: return "PPP tunnel";
    case PppChannelKind::kUnknown: break;
  }
  return "PPP link";
}

}  // namespace wanmeter::platform::linux_backend
