#!/usr/bin/env bash
# The system service's command (`wanmeter tray --quiet` with the folders and
# the umask its unit gives it) on a real interface while its clock cannot be
# trusted, as on a gateway without a real-time clock; libfaketime gives it
# the clock.
#
# One veth pair in a network namespace of the test's own stands in for a 3G
# modem, as in veth_tray.sh; frames sent with a raw socket are the only
# traffic. In turn:
#   1. The board boots at 1970: nothing is filed until the clock is set,
#      then all of it under the real day, and no record before 2000.
#   2. The clock jumps three days ahead: the traffic after the jump is filed
#      on the day it lands, the day before it goes to the history whole, and
#      the two skipped days are absent, not filed as days of 0 bytes.
#   3. Where the kernel says its clock is not synchronised: while
#      systemd-timesyncd runs without having synchronised (its runtime
#      folder without the flag file), a jump to the next day is not
#      believed; once timesyncd leaves its flag the traffic is filed under
#      that day. A kernel that says it is synchronised makes the flag moot,
#      and this part says it is skipped.
# The data files must be 0640 (the unit's UMask=0027), the named objects lie
# in the runtime folder the unit names.
# Usage: veth_service_clock.sh HOST MODULE   (exit 77 = skipped)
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

# Inside: one link taken for a modem, wm0; what timesyncd says, in the
# namespace's own /run, is the test's to set.
work="$WORK"
modem_namespace_links 1

fail() {
  echo "FAIL: $*"
  echo "the tray said:"; cat "$work/tray.out"
  [ ! -e "$today_file" ] || "$work/bin/wanmeter" inspect "$today_file"
  exit 1
}
kernel_total() {
  echo $(( $(cat /sys/class/net/wm0/statistics/rx_bytes) + $(cat /sys/class/net/wm0/statistics/tx_bytes) ))
}
# The unit's folders and variables.
state="$work/state"
mkdir -m 0750 "$state" "$work/etc"
mkdir -m 0750 /run/wanmeter
service_env=(env WANMETER_DATA_DIR="$state" WANMETER_CONFIG_DIR="$work/etc" WANMETER_RUNTIME_DIR=/run/wanmeter)
today_file="$state/netmonmbtoday.dat"
history_file="$state/netmonmballday.dat"
# The records of data file $1 as inspect lists them: "N  DAY TIME  size 40
# received R  sent S".
records() { [ ! -e "$1" ] || "$work/bin/wanmeter" inspect "$1" | grep -E '^ *[0-9]+  [0-9]{4}-' || true; }
# The bytes of the record of day $2 in file $1, empty when there is none.
day_total() { records "$1" | awk -v day="$2" '$2 == day { print $7 + $9 }'; }
# The records of file $1 dated before 2000.
before_2000() { records "$1" | awk '$2 < "2000-"'; }
flush() { "${service_env[@]}" "$work/bin/wanmeter" today >/dev/null 2>&1 || true; }
# Flushes until the today file holds a record of day $1.
wait_day() {
  local i
  for i in $(seq 1 50); do
    flush
    [ -n "$(day_total "$today_file" "$1")" ] && return 0
    sleep 0.2
  done
  fail "no record of $1 in the today file: $(records "$today_file")"
}
day_after() { date -d "$1 + $2 day" +%Y-%m-%d; }

clock="$work/faketime"
echo "@1970-01-01 00:00:10" >"$clock"
base=$(kernel_total)
(umask 0027
 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
   LD_PRELOAD="$FAKETIME_LIB" FAKETIME_TIMESTAMP_FILE="$clock" FAKETIME_NO_CACHE=1 \
   FAKETIME_DONT_FAKE_MONOTONIC=1 exec "${service_env[@]}" "$work/bin/wanmeter" tray --quiet) \
  >"$work/tray.out" 2>&1 &
tray=$!
trap 'kill -KILL $tray 2>/dev/null || true' EXIT
for i in $(seq 1 300); do
  grep -q "metering wm0" "$work/tray.out" && break
  [ "$i" -lt 300 ] || fail "the service's command meters no wm0: $(cat "$work/tray.out")"
  sleep 0.1
done

echo "== a boot at 1970, then the clock is set"
send_frames wm0 20
flush
[ -z "$(before_2000 "$today_file")" ] || fail "a record of 1970 was written: $(records "$today_file")"
echo "+0" >"$clock"
send_frames wm0 10
day=$(date +%Y-%m-%d)
wait_day "$day"
first=$(( $(kernel_total) - base ))
[ "$(day_total "$today_file" "$day")" -eq "$first" ] ||
  fail "under $day: $(day_total "$today_file" "$day") bytes, the kernel counted $first"
for object in /run/wanmeter/*; do
  [ "$(stat -c %a "$object")" = 660 ] || fail "$object is not 0660: $(stat -c %a "$object")"
done
[ -n "$(ls /run/wanmeter)" ] || fail "no named objects in the runtime folder"
[ "$(stat -c %a "$today_file")" = 640 ] || fail "the today file is not 0640: $(stat -c %a "$today_file")"

echo "== a jump forward by three days"
echo "+3d" >"$clock"
mark=$(kernel_total)
send_frames wm0 15
landed=$(day_after "$day" 3)
wait_day "$landed"
after=$(( $(kernel_total) - mark ))
[ "$(day_total "$today_file" "$landed")" -eq "$after" ] ||
  fail "under $landed: $(day_total "$today_file" "$landed") bytes, the kernel counted $after since the jump"
[ "$(day_total "$history_file" "$day")" = "$first" ] ||
  fail "the history does not hold $day whole: $(records "$history_file")"
for skipped in "$(day_after "$day" 1)" "$(day_after "$day" 2)"; do
  [ -z "$(day_total "$history_file" "$skipped")$(day_total "$today_file" "$skipped")" ] ||
    fail "the skipped day $skipped has a record: $(records "$history_file")"
done
[ "$(stat -c %a "$history_file")" = 640 ] || fail "the history is not 0640: $(stat -c %a "$history_file")"

echo "== systemd-timesyncd's word"
# STA_UNSYNC (0x40) in the kernel's time status, read by adjtimex mode 0.
unsynced=$(python3 - <<'PY'
import ctypes, struct
buf = ctypes.create_string_buffer(512)
ctypes.CDLL(None).adjtimex(buf)
print(1 if struct.unpack_from("i", buf, 40)[0] & 0x40 else 0)
PY
)
if [ "$unsynced" != 1 ]; then
  echo "skipped: this kernel says its clock is synchronised, which outweighs timesyncd's flag"
else
  mkdir -p /run/systemd/timesync
  echo "+4d" >"$clock"
  mark=$(kernel_total)
  send_frames wm0 12
  next=$(day_after "$day" 4)
  for i in 1 2 3; do flush; sleep 0.5; done
  [ -z "$(day_total "$today_file" "$next")$(day_total "$history_file" "$next")" ] ||
    fail "$next was believed before timesyncd synchronised: $(records "$today_file")"
  touch /run/systemd/timesync/synchronized
  wait_day "$next"
  held=$(( $(kernel_total) - mark ))
  [ "$(day_total "$today_file" "$next")" -eq "$held" ] ||
    fail "under $next: $(day_total "$today_file" "$next") bytes, the kernel counted $held"
  [ "$(day_total "$history_file" "$landed")" = "$after" ] ||
    fail "the history does not hold $landed as it was: $(records "$history_file")"
fi

kill -TERM "$tray"
wait "$tray" || fail "the service's command did not end cleanly: $(cat "$work/tray.out")"
for file in "$today_file" "$history_file"; do
  [ -z "$(before_2000 "$file")" ] || fail "$file holds a record before 2000: $(records "$file")"
done
echo "PASS"
