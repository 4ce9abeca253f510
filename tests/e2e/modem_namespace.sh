# Sourced by the e2e scripts that meter veth links taken for 3G modems (and
# by bench/bench-vnstatd.sh for its system and marks). The
# script runs twice: first outside, where modem_namespace_enter copies the
# programs into a temporary folder and runs the script again inside a
# network and mount namespace of its own (the folder removed on every path);
# then inside (WANMETER_E2E_INSIDE=1, WORK the folder), where
# modem_namespace_links makes the links and shows them to the module as
# modems. Everything made inside ends with the namespaces.

# modem_namespace_enter HOST MODULE SCRIPT [ARGS...]: returns the inside
# run's status. What the inside run needs beyond WORK goes in exported
# variables.
modem_namespace_enter() {
  local host="$1" module="$2"
  shift 2
  work="$(mktemp -d)"
  trap 'umount -R "$work" 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir -p "$work/bin"
  cp "$host" "$work/bin/wanmeter"
  # `wanmeter tray` becomes the tray program beside it.
  cp "$(dirname "$host")/wanmeter-tray" "$work/bin/wanmeter-tray"
  cp "$module" "$work/bin/wanmeter.so"
  local status=0
  WANMETER_E2E_INSIDE=1 WORK="$work" unshare --net --mount --fork bash "$@" || status=$?
  return "$status"
}

# modem_namespace_links PAIRS: inside, the veth pairs wm0/wm1, wm2/wm3, ...
# up, with lo; IPv6 off, so no solicitation adds to what the links carry;
# then the system of modem_namespace_system with each even end marked.
modem_namespace_links() {
  local pairs="$1" pair end
  mount --make-rprivate /
  ip link set lo up
  for conf in all default; do echo 1 >"/proc/sys/net/ipv6/conf/$conf/disable_ipv6"; done
  for ((pair = 0; pair < 2 * pairs; pair += 2)); do
    ip link add "wm$pair" type veth peer name "wm$((pair + 1))"
    for end in "$pair" "$((pair + 1))"; do ip link set "wm$end" up; done
  done
  modem_namespace_system
  modem_namespace_mark "$pairs"
}

# modem_namespace_system: the namespace's own sysfs shown under /sys, with a
# /sys/class of links and a wwan device, so the module finds a modem
# device; /run and /dev/shm of its own (no time service, no session bus, no
# other meter of the machine reachable).
modem_namespace_system() {
  mkdir -p "$WORK/sys"
  mount -t sysfs sysfs "$WORK/sys"
  mount -t sysfs sysfs /sys
  mount -t tmpfs -o mode=0755 tmpfs /sys/class
  for class in "$WORK"/sys/class/*; do ln -s "$class" "/sys/class/${class##*/}"; done
  rm -f /sys/class/wwan
  mkdir -p /sys/class/wwan/wwan0
  mount -t tmpfs -o mode=0755 tmpfs /run
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm
  mkdir -p /run/udev/data
}

# modem_namespace_mark COUNT: udev's data name the first COUNT even ends
# "Acme HSPA 3G Modem N", which the built-in keywords mark, and no other
# link, for the next start of a meter.
modem_namespace_mark() {
  local pair
  rm -f /run/udev/data/n*
  for ((pair = 0; pair < 2 * $1; pair += 2)); do
    printf 'E:ID_VENDOR_FROM_DATABASE=Acme\nE:ID_MODEL_FROM_DATABASE=HSPA 3G Modem %s\n' "$pair" \
      >"/run/udev/data/n$(cat "/sys/class/net/wm$pair/ifindex")"
  done
}

# send_frames LINK COUNT: COUNT frames of 1000 bytes out of LINK to its peer.
send_frames() {
  python3 - "$1" "$2" <<'PY'
import socket, sys
link, count = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((link, 0))
frame = b"\xff" * 6 + s.getsockname()[4] + b"\x88\xb5" + b"\x00" * 986
for _ in range(count):
    s.send(frame)
PY
}
