#!/usr/bin/env bash
# The tray host on real interfaces, its figures compared with the kernel's.
#
# Two veth pairs in a network namespace of the test's own stand in for two
# 3G modems: a mount namespace of its own shows the module a /sys/class of
# links into that namespace's sysfs plus a WWAN device (so a modem is
# present), and a /run/udev/data that gives each veth a product text with
# " 3G " in it. Frames sent with a raw socket are the only traffic (IPv6 is
# off, so the links are otherwise silent), and the today file must hold
# exactly what the kernel counted on the two metered links:
#   - after one link went down, left the monitored list and came back with no
#     new traffic (it must not be counted a second time);
#   - after a stop right behind a burst of traffic (the stop saves it);
#   - after a second tray started while one link was down, and the link came
#     up and carried frames (only those count, not the link's counter since
#     it was made).
# Everything lives in namespaces that end with the test, on every path.
# Usage: veth_tray.sh HOST MODULE   (exit 77 = skipped)
set -euo pipefail

host="$1"
module="$2"
if [ "$(id -u)" -ne 0 ]; then echo "skipped: needs root for namespaces"; exit 77; fi
for tool in ip unshare python3; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

. "$(dirname "$0")/modem_namespace.sh"
if [ "${WANMETER_E2E_INSIDE:-}" != 1 ]; then
  modem_namespace_enter "$host" "$module" "$0" "$@"
  exit $?
fi

# Inside: two links taken for modems, wm0 and wm2.
work="$WORK"
modem_namespace_links 2

fail() { echo "FAIL: $*"; exit 1; }

# Bytes the kernel counted on both metered links, both directions.
kernel_total() {
  local sum=0 link dir
  for link in wm0 wm2; do
    for dir in rx_bytes tx_bytes; do
      sum=$((sum + $(cat "/sys/class/net/$link/statistics/$dir")))
    done
  done
  echo "$sum"
}

# Total bytes of the today file, as the tray saved it.
file_total() {
  "$work/bin/wanmeter" inspect "$work/bin/netmonmbtoday.dat" |
    grep -o 'received [0-9]*  sent [0-9]*' | tail -n 1 | awk '{ print $2 + $4 }'
}

# Waits until the tray's output has `count` lines holding `text`.
wait_lines() {
  local text="$1" count="$2" i
  for i in $(seq 1 300); do
    [ "$(grep -c "$text" "$work/tray.out" || true)" -ge "$count" ] && return 0
    sleep 0.1
  done
  fail "no $count lines '$text' in the tray's output: $(cat "$work/tray.out")"
}

# A rescan follows an address change, after the notifier's pause.
rescan() {
  ip addr add "10.99.0.$1/32" dev lo
  sleep 3
}

base=$(kernel_total)
"$work/bin/wanmeter" tray >"$work/tray.out" 2>&1 &
tray=$!
trap 'kill -KILL $tray 2>/dev/null || true' EXIT
wait_lines "metering" 1
grep -q "mobile connection: up" "$work/tray.out" || fail "the veths are not metered: $(cat "$work/tray.out")"

send_frames wm0 20
send_frames wm2 10
"$work/bin/wanmeter" today >/dev/null

# The tray's last line about what it meters.
metering_line() { grep '^metering ' "$work/tray.out" | tail -n 1; }
wait_metering() {
  local i
  for i in $(seq 1 50); do
    [ "$(metering_line)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the tray's last metering line is '$(metering_line)', not '$1': $(cat "$work/tray.out")"
}
both="metering wm0: Acme HSPA 3G Modem 0; wm2: Acme HSPA 3G Modem 2"
wait_metering "$both"

# wm2 goes down, leaves the monitored list, comes back; no traffic meanwhile.
# The connection stays up throughout, and the tray says after each rescan
# what it meters.
ip link set wm2 down
rescan 1
wait_metering "metering wm0: Acme HSPA 3G Modem 0"
"$work/bin/wanmeter" today >/dev/null
ip link set wm2 up
rescan 2
wait_metering "$both"
"$work/bin/wanmeter" today >/dev/null
want=$(( $(kernel_total) - base ))
got=$(file_total)
echo "after wm2 left and came back: today file $got bytes, kernel $want bytes"
[ "$got" -eq "$want" ] || fail "a returning link was counted again"

# A burst, then a stop before the next cycle: the stop saves it.
send_frames wm0 7
kill -TERM "$tray"
wait "$tray" || fail "the tray did not end cleanly"
want=$(( $(kernel_total) - base ))
got=$(file_total)
echo "after a stop right behind a burst: today file $got bytes, kernel $want bytes"
[ "$got" -eq "$want" ] || fail "the stop lost the traffic since the last cycle"
grep '^today at stop: received ' "$work/tray.out" | grep -vq ', total 0 B$' ||
  fail "the tray did not end with today's totals: $(cat "$work/tray.out")"

# A tray that starts while wm0 is down, as a modem between connections is.
ip link set wm0 down
mv "$work/tray.out" "$work/tray-first.out"
"$work/bin/wanmeter" tray >"$work/tray.out" 2>&1 &
tray=$!
wait_lines "metering" 1
wait_metering "metering wm2: Acme HSPA 3G Modem 2"
ip link set wm0 up
rescan 3
wait_metering "$both"
send_frames wm0 10
"$work/bin/wanmeter" today >/dev/null
want=$(( $(kernel_total) - base ))
got=$(file_total)
echo "after a start with wm0 down, then wm0 up: today file $got bytes, kernel $want bytes"
[ "$got" -eq "$want" ] || fail "a link down at start was counted from its making"
kill -TERM "$tray"
wait "$tray" || fail "the second tray did not end cleanly"
echo "PASS"
