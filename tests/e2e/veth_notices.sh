#!/usr/bin/env bash
# The tray's desktop notices over a real session bus: dbus-run-session with
# python3-dbusmock's notification daemon, and the tray metering a veth taken
# for a 3G modem (as in veth_tray.sh) on a planted today file at 70 % of the
# quota. Frames pushed through the link carry it past 80 %, past 90 % and
# past the quota; the daemon's log must hold exactly one Notify call for
# each, the later ones replacing the first in place, the quota's critical,
# and none from a restarted tray.
# Everything lives in namespaces that end with the test, on every path.
# Usage: veth_notices.sh HOST MODULE SEED   (exit 77 = skipped)
set -euo pipefail

host="$1"
module="$2"
seed="$3"
if [ "$(id -u)" -ne 0 ]; then echo "skipped: needs root for namespaces"; exit 77; fi
for tool in ip unshare dbus-run-session dbus-send; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
# dbusmock is Debian's, for the system's own Python.
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || { echo "skipped: needs python3-dbusmock"; exit 77; }

. "$(dirname "$0")/modem_namespace.sh"
if [ "${WANMETER_E2E_INSIDE:-}" != 1 ]; then
  modem_namespace_enter "$host" "$module" "$0" "$@"
  exit $?
fi

if [ "${WANMETER_E2E_SESSION:-}" != 1 ]; then
  # Inside: one link taken for a modem, wm0, and a /run of its own, which
  # keeps the machine's own session buses out of reach.
  modem_namespace_links 1
  WANMETER_E2E_SESSION=1 dbus-run-session -- bash "$0" "$@"
  exit $?
fi

# Inside the session: its bus is the only one.
work="$WORK"
fail() { echo "FAIL: $*"; exit 1; }
log="$work/notify.log"
/usr/bin/python3 -m dbusmock --template notification_daemon -l "$log" &
daemon=$!
tray=
trap 'kill -KILL $tray $daemon 2>/dev/null || true' EXIT
for i in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true' && break
  [ "$i" -lt 100 ] || fail "the notification daemon did not come up"
  sleep 0.1
done

# Today is the cycle's last day, so that its projection is its use and no
# notice of pace comes between.
cat >"$work/bin/wanmeter.toml" <<TOML
[plan]
quota = "1000000 B"
cycle_start_day = $((10#$(date -d tomorrow +%d)))
[notify]
levels = [80, 90]
TOML
"$seed" "$work/bin" "$(date +%F)" 600000 100000

notify_count() { grep -c ' Notify ' "$log" || true; }
# Pushes frames and asks for a cycle until the daemon has `count` calls.
wait_notify() {
  local count="$1" i
  for i in $(seq 1 60); do
    [ "$(notify_count)" -ge "$count" ] && return 0
    "$work/bin/wanmeter" today >/dev/null 2>&1 || true
    sleep 0.5
  done
  fail "no $count Notify calls: $(cat "$log"); tray: $(cat "$work/tray.out")"
}
start_tray() {
  "$work/bin/wanmeter" tray >"$work/tray.out" 2>&1 &
  tray=$!
  for i in $(seq 1 100); do
    grep -q "^metering" "$work/tray.out" && return 0
    sleep 0.1
  done
  fail "the tray did not start: $(cat "$work/tray.out")"
}
stop_tray() {
  kill -TERM "$tray"
  wait "$tray" || fail "the tray did not end cleanly: $(cat "$work/tray.out")"
  tray=
}

start_tray
grep -q "mobile connection: up" "$work/tray.out" || fail "the veth is not metered: $(cat "$work/tray.out")"
sleep 1
[ "$(notify_count)" -eq 0 ] || fail "a notice at 70 %: $(cat "$log")"
send_frames wm0 110
wait_notify 1
send_frames wm0 100
wait_notify 2
send_frames wm0 100
wait_notify 3
stop_tray
cp "$work/tray.out" "$work/tray-first.out"

# A restart tells nothing again, while it meters more.
start_tray
send_frames wm0 20
for i in $(seq 1 4); do "$work/bin/wanmeter" today >/dev/null 2>&1 || true; sleep 0.5; done
stop_tray
given="$("$work/bin/wanmeter" plan --json | /usr/bin/python3 -c '
import json, sys
print(" ".join("%s %g" % (n["kind"], n["level_percent"]) for n in json.load(sys.stdin)["notices"]))')"
[ "$given" = "warn 80 warn 90 quota 100" ] || fail "plan lists the notices as: $given"

calls="$(grep ' Notify ' "$log" | cut -d' ' -f2-)"
echo "$calls"
cycle="$("$work/bin/wanmeter" plan --json | /usr/bin/python3 -c 'import json,sys; p=json.load(sys.stdin); print(p["cycle_start"], "to", p["cycle_end"])')"
while IFS= read -r want; do
  grep -qF -- "$want" <<<"$calls" || fail "no call with: $want"
done <<WANT
Notify "wanmeter" 0 "" "80 % of the data plan's quota used" "at or over the warning level: 
used (8
, warning at 80.0 %) in the cycle $cycle; at this rate the quota is not reached in this cycle" [] {"urgency": 1} -1
Notify "wanmeter" 1 "" "90 % of the data plan's quota used" "at or over the warning level: 
Notify "wanmeter" 1 "" "The data plan's quota is reached" "quota reached: 
in the cycle $cycle" [] {"urgency": 2} -1
WANT
[ "$(notify_count)" -eq 3 ] || fail "$(notify_count) Notify calls, not 3: $(cat "$log")"
grep -q "notice" "$work/tray.out" && fail "the restarted tray said a notice: $(cat "$work/tray.out")"
echo "PASS"
