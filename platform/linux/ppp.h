// What a ppp unit runs over: a serial line, a pseudo terminal, an Ethernet
// session or a tunnel socket.
//
// The kernel's ppp unit does not name its channel, so the channel is found
// through the daemon that made the unit. pppd writes its pid into
// <run>/<unit>.pid; its open descriptors under /proc show the tty it drives
// (or a pseudo terminal for a "pty" command, or a socket for PPPoE and
// tunnel plugins). A meter that may not read a root daemon's descriptors
// falls back on the daemon's command line, which anyone may read and which
// names the tty when a connection manager or dialer started it.
#pragma once

#include <string>

#include "platform/linux/sysfs.h"

namespace wanmeter::platform::linux_backend {

enum class PppChannelKind {
  kSerial,   // a tty: a modem port, an external modem's serial line
  kPty,      // a pseudo terminal, as pppd's "pty" option makes for VPNs
  kPppoe,    // a PPPoE session socket
  kTunnel,   // another socket channel: L2TP, PPTP
  kUnknown,  // no daemon of this unit was found
};

struct PppChannel {
  PppChannelKind kind = PppChannelKind::kUnknown;
  std::string tty;  // the tty's name for kSerial ("ttyUSB0")
};

// Finds the channel of the ppp unit `unit` (its interface name). When the
// unit's pid file is missing and `sole_unit` says that the machine has no
// other ppp unit, a single running pppd is taken to be its daemon.
PppChannel FindPppChannel(const SystemRoots& roots, const std::string& unit,
                          bool sole_unit);

// The dial-up device type of a channel: "modem" for a serial line, "pppoe",
// "vpn" for a pseudo terminal or tunnel, "ppp" when unknown.
const wchar_t* DialUpDeviceType(PppChannelKind kind);

// The adapter description of a ppp unit: its channel and, for a serial
// line, the product text of the device behind the tty.
std::string PppDescription(const SystemRoots& roots, const PppChannel& channel);

}  // namespace wanmeter::platform::linux_backend
