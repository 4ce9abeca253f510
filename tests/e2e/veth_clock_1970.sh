#!/usr/bin/env bash
# The tray host on a real interface while its clock reads 1970, as a board
# without a real-time clock does before its time is set; libfaketime gives
# the tray that clock and then the real one.
#
# One veth pair in a network namespace of the test's own stands in for a 3G
# modem, shown to the module as in veth_tray.sh. Frames sent with a raw
# socket are the only traffic. While the clock reads 1970 no record may be
# written (there is no day to file the traffic under); once the clock is
# right, the today file must hold exactly what the kernel counted, under the
# real day, and no data file a record before 2000.
# Usage: veth_clock_1970.sh HOST MODULE   (exit 77 = skipped)
set -euo pipefail

host="$1"
module="$2"
if [ "$(id -u)" -ne 0 ]; then echo "skipped: needs root for namespaces"; exit 77; fi
for tool in ip unshare python3 faketime; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
faketime_lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 2>/dev/null | head -n 1 || true)
[ -n "$faketime_lib" ] || { echo "skipped: needs libfaketime"; exit 77; }

. "$(dirname "$0")/modem_namespace.sh"
if [ "${WANMETER_E2E_INSIDE:-}" != 1 ]; then
  export FAKETIME_LIB="$faketime_lib"
  modem_namespace_enter "$host" "$module" "$0" "$@"
  exit $?
fi

# Inside: one link taken for a modem, wm0; no time service says anything
# in the namespace's own /run, so only the date tells.
work="$WORK"
modem_namespace_links 1

fail() { echo "FAIL: $*"; exit 1; }

kernel_total() {
  echo $(( $(cat /sys/class/net/wm0/statistics/rx_bytes) + $(cat /sys/class/net/wm0/statistics/tx_bytes) ))
}

today_file="$work/bin/netmonmbtoday.dat"
history_file="$work/bin/netmonmballday.dat"
# "YYYY-MM-DD received N  sent M" lines of a data file, as inspect shows them.
records() { "$work/bin/wanmeter" inspect "$1"; }
file_total() {
  records "$today_file" | grep -o 'received [0-9]*  sent [0-9]*' | tail -n 1 | awk '{ print $2 + $4 }'
}

wait_lines() {
  local text="$1" i
  for i in $(seq 1 300); do
    grep -q "$text" "$work/tray.out" && return 0
    sleep 0.1
  done
  fail "no line '$text' in the tray's output: $(cat "$work/tray.out")"
}

# The tray's clock starts at 1970 and runs on from there until the file says
# otherwise; its monotonic clock stays the real one.
clock="$work/faketime"
echo "@1970-01-01 00:00:10" >"$clock"
base=$(kernel_total)
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  LD_PRELOAD="$FAKETIME_LIB" FAKETIME_TIMESTAMP_FILE="$clock" FAKETIME_NO_CACHE=1 \
  FAKETIME_DONT_FAKE_MONOTONIC=1 "$work/bin/wanmeter" tray >"$work/tray.out" 2>&1 &
tray=$!
trap 'kill -KILL $tray 2>/dev/null || true' EXIT
wait_lines "metering wm0"

send_frames wm0 20
"$work/bin/wanmeter" today >/dev/null
[ ! -e "$today_file" ] || ! records "$today_file" | grep -q '19[0-9][0-9]-' ||
  fail "a record of 1970 was written: $(records "$today_file")"

# The time service sets the clock: the tray's clock is the real one again.
echo "+0" >"$clock"
send_frames wm0 10
day=$(date +%Y-%m-%d)
for i in $(seq 1 50); do
  "$work/bin/wanmeter" today >/dev/null
  [ -e "$today_file" ] && records "$today_file" | grep -q "$day" && break
  sleep 0.2
done
want=$(( $(kernel_total) - base ))
got=$(file_total)
echo "once the clock was set: today file $got bytes under $(records "$today_file" | grep -o '[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]' | tail -n 1), kernel $want bytes"
records "$today_file" | grep -q "$day" || fail "today's record is not of $day: $(records "$today_file")"
[ "$got" -eq "$want" ] || fail "the traffic counted at 1970 was not filed under the real day"
kill -TERM "$tray"
wait "$tray" || fail "the tray did not end cleanly"
for file in "$today_file" "$history_file"; do
  [ ! -e "$file" ] || ! records "$file" | grep -q '19[0-9][0-9]-' || fail "$file holds a record before 2000: $(records "$file")"
done
echo "PASS"
