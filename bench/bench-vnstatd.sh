#!/usr/bin/env bash
# What metering costs, side by side with vnstatd on the same links in one run.
#
# The tray host meters veth links in a network namespace that this script
# makes (and that ends with it, on every path): a private mount namespace
# shows the module those links as 3G modems (a /sys/class of links into the
# namespace's sysfs plus a WWAN device, and a /run/udev/data that gives each
# metered veth a product text with " 3G " in it), as tests/e2e/veth_tray.sh
# does. vnstatd watches the same links with a config and database of its own
# in a temporary directory; the other ends of the veth pairs lie in a second
# namespace, so that vnstatd's namespace holds only lo and the 4 metered
# links while the two run side by side (vnstatd reads every link of its
# namespace at each poll). Windows begin after the today file exists. Raw Ethernet frames flow on the links while both
# run, then both sit idle; then the same again with the tray as its user
# service runs it (tray --quiet). For each process and phase the script reports
# system calls and wake-ups (context switches) per minute, CPU per hour,
# resident and anonymous memory; then the tray's system calls per cycle with
# 1, 4 and 16 metered links, its CPU a cycle, its heap allocations over 1
# and 3 cycles and where the longer run's allocate, and its today file
# against the kernel's counters, to the byte.
#
# Usage: bench/bench-vnstatd.sh [--build-dir DIR]   (as root; a few minutes)
# Phase lengths in seconds: BENCH_TRAFFIC (60), BENCH_IDLE (60), BENCH_SCALE
# (21, two cycles); windows of each quiet phase: BENCH_REPEAT (5;
# five minutes in all, vnstatd's interval between saves); runs of each
# command in the race of `wanmeter today` against `vnstat --oneline`:
# BENCH_TODAY_RUNS (300). Not a test: it asserts nothing and only reports.
set -euo pipefail

if [ "${WANMETER_BENCH_INSIDE:-}" != 1 ]; then
  cd "$(dirname "$0")/.."
  build_dir=build-bench
  [ "${1:-}" = "--build-dir" ] && build_dir="$2"
  [ "$(id -u)" -eq 0 ] || { echo "bench-vnstatd.sh: needs root for namespaces" >&2; exit 2; }
  bash scripts/deps.sh vnstat strace heaptrack linux-perf hyperfine gcc libc6-dev
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" --target wanmeter_host wanmeter_module >/dev/null 2>&1 ||
    cmake --build "$build_dir" >/dev/null
  work="$(mktemp -d)"
  # The namespaces end with the processes in them; what is left outside is
  # the temporary directory and any mount the inside could not undo.
  trap 'umount -R "$work/sys" 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir -p "$work/bin"
  cp "$build_dir/bin/wanmeter" "$build_dir/bin/wanmeter-tray" "$build_dir/bin/wanmeter.so" "$work/bin/"
  WANMETER_BENCH_INSIDE=1 WORK="$work" unshare --net --mount --fork bash "$0"
  exit $?
fi

# Inside: a private mount namespace and an empty network namespace.
work="$WORK"
traffic_s=${BENCH_TRAFFIC:-60}
idle_s=${BENCH_IDLE:-60}
scale_s=${BENCH_SCALE:-21}
repeats=${BENCH_REPEAT:-5}
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
mount --make-rprivate /
ip link set lo up
for conf in all default; do echo 1 >"/proc/sys/net/ipv6/conf/$conf/disable_ipv6"; done
# The odd end of each veth pair lives in a namespace of its own, so that
# the metered namespace holds only lo and the even ends, and vnstatd, which
# reads every interface of its namespace at each poll, reads no more links
# than the tray meters.
unshare --net sleep infinity &
peer_ns=$!
pids+=("$peer_ns")
# Without IPv6 there too, or the peer ends' solicitations reach the metered
# links between the script's first reading of their counters and the tray's.
until [ "$(readlink /proc/$peer_ns/ns/net)" != "$(readlink /proc/self/ns/net)" ]; do sleep 0.01; done
for conf in all default; do
  nsenter --net="/proc/$peer_ns/ns/net" sh -c "echo 1 >/proc/sys/net/ipv6/conf/$conf/disable_ipv6"
done
# Pairs `first` to `last`: the even ends are the links that can be metered.
add_pairs() {
  local pair
  for pair in $(seq "$1" 2 "$2"); do
    ip link add "wm$pair" type veth peer name "wm$((pair + 1))"
    ip link set "wm$((pair + 1))" netns "$peer_ns"
    nsenter --net="/proc/$peer_ns/ns/net" ip link set "wm$((pair + 1))" up
    ip link set "wm$pair" up
  done
}
# 4 pairs while the tray and vnstatd run side by side, 16 for the scale.
add_pairs 0 6
# The namespace's own sysfs, /run and /dev/shm, as the e2e tests make them.
. "$(dirname "$0")/../tests/e2e/modem_namespace.sh"
modem_namespace_system
# perf counts system calls through the tracing file system, which the new
# sysfs does not carry.
mount -t tracefs tracefs /sys/kernel/tracing
# Marks the first `count` even ends as 3G modems for the next tray start.
mark_modems() { modem_namespace_mark "$1"; }
metered() { local i; for i in $(seq 0 $(($1 - 1))); do echo "wm$((i * 2))"; done; }

kernel_total() {
  local sum=0 link
  for link in $(metered "$1"); do
    sum=$((sum + $(cat "/sys/class/net/$link/statistics/rx_bytes") +
      $(cat "/sys/class/net/$link/statistics/tx_bytes")))
  done
  echo "$sum"
}

# Frames of 1000 bytes, 20 a second on each of the first `count` even ends.
start_traffic() {
  python3 - $(metered "$1") <<'EOF' &
import socket, sys, time
socks = []
for link in sys.argv[1:]:
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((link, 0))
    socks.append((s, b"\xff" * 6 + s.getsockname()[4] + b"\x88\xb5" + b"\x00" * 986))
while True:
    for s, frame in socks:
        s.send(frame)
    time.sleep(0.05)
EOF
  traffic=$!
  pids+=("$traffic")
}
stop_traffic() { kill "$traffic" 2>/dev/null || true; wait "$traffic" 2>/dev/null || true; }

# Starts the tray with the arguments given after `tray`.
start_tray() {
  "$work/bin/wanmeter" tray "$@" >"$work/tray.out" 2>&1 &
  tray=$!
  pids+=("$tray")
  local i
  for i in $(seq 1 100); do
    grep -q "metering" "$work/tray.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "mobile connection: up" "$work/tray.out" ||
    { echo "the links are not metered: $(cat "$work/tray.out")" >&2; exit 1; }
}
stop_tray() { kill -TERM "$tray"; wait "$tray" || true; }

# Waits for the tray's next cycle line, so that a window starts right after it.
next_cycle() {
  local n; n=$(grep -c "^today:" "$work/tray.out" || true)
  local i
  for i in $(seq 1 150); do
    [ "$(grep -c "^today:" "$work/tray.out" || true)" -gt "$n" ] && return 0
    sleep 0.1
  done
}

# CPU time in nanoseconds that all the process's threads ran, from the
# scheduler's own account (clock ticks are too coarse for a minute).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f", n }'; }
switches_of() {
  awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n + 0 }' "$1/status" 2>/dev/null
}
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n + 0 }'
}
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

# One window of `secs` over the tray and vnstatd at once: system calls
# (counted by perf, which does not stop the process as strace would),
# context switches and CPU time.
declare -A result
measure() {
  local phase="$1" secs="$2" name pid
  declare -A c0 w0 t0
  local perfs=() task
  for task in /proc/"${proc[tray]}"/task/*; do t0[$task]=$(switches_of "$task"); done
  for name in tray vnstatd; do
    pid=${proc[$name]}
    c0[$name]=$(cpu_ns "$pid")
    w0[$name]=$(switches "$pid")
    perf stat -x, -e raw_syscalls:sys_enter -p "$pid" -o "$work/perf.$name" -- sleep "$secs" &
    perfs+=($!)
  done
  wait "${perfs[@]}"
  result[$phase,threads]=""
  for task in "${!t0[@]}"; do
    [ -d "$task" ] || continue
    result[$phase,threads]+=" ${task##*/}:$(( $(switches_of "$task") - ${t0[$task]} ))"
  done
  for name in tray vnstatd; do
    pid=${proc[$name]}
    local calls; calls=$(awk -F, '/raw_syscalls/ { print ($1 ~ /^[0-9]+$/) ? $1 : 0 }' "$work/perf.$name")
    result[$phase,$name,calls]=$(awk -v c="$calls" -v s="$secs" 'BEGIN { printf "%.1f", c * 60 / s }')
    result[$phase,$name,wakes]=$(awk -v a="${w0[$name]}" -v b="$(switches "$pid")" -v s="$secs" \
      'BEGIN { printf "%.1f", (b - a) * 60 / s }')
    result[$phase,$name,cpu]=$(awk -v a="${c0[$name]}" -v b="$(cpu_ns "$pid")" -v s="$secs" \
      'BEGIN { printf "%.1f", (b - a) / 1e6 * 3600 / s }')
    result[$phase,$name,rss]=$(status_kb "$pid" VmRSS)
    result[$phase,$name,anon]=$(status_kb "$pid" RssAnon)
  done
}

echo "== 4 metered links: the tray and vnstatd side by side"
mark_modems 4
mkdir -p "$work/vnstat"
cat >"$work/vnstat.conf" <<EOC
DatabaseDir "$work/vnstat"
UseLogging 0
PidFile "$work/vnstat.pid"
AlwaysAddNewInterfaces 0
EOC
vnstatd --config "$work/vnstat.conf" --initdb >/dev/null
for link in $(metered 4); do vnstat --config "$work/vnstat.conf" --add -i "$link" >/dev/null; done
vnstatd --config "$work/vnstat.conf" -n --noadd >"$work/vnstatd.out" 2>&1 &
declare -A proc
proc[vnstatd]=$!
pids+=("${proc[vnstatd]}")
base=$(kernel_total 4)
today="$work/bin/netmonmbtoday.dat"

# Waits until the today file exists and then one cycle more, so that no
# window holds the file's first save.
await_today() {
  local i
  for i in $(seq 1 300); do [ -e "$today" ] && break; sleep 0.1; done
  [ -e "$today" ] || { echo "the tray saved no today file" >&2; exit 1; }
  sleep 11
}
start_tray
proc[tray]=$tray
start_traffic 4
await_today
next_cycle
echo "   traffic for ${traffic_s} s"
measure traffic "$traffic_s"
# After the window, so that strace's stops weigh on none of its figures.
timeout 10.5 strace -f -c -p "$tray" -o "$work/strace.traffic" 2>/dev/null || true
stop_traffic
next_cycle
next_cycle
echo "   idle for ${idle_s} s"
measure idle "$idle_s"
stop_tray
want=$(( $(kernel_total 4) - base ))
got=$("$work/bin/wanmeter" inspect "$today" |
  grep -o 'received [0-9]*  sent [0-9]*' | tail -n 1 | awk '{ print $2 + $4 }')

# The tray as its user service runs it: no line for each cycle, so no line
# marks one either; a window of a minute holds six cycles wherever it begins.
# Several windows in a row, since the machine may be shared: the spread says
# how far one window is to be trusted.
echo "== the same, the tray as its service runs it (tray --quiet), ${repeats} windows each"
start_tray --quiet
proc[tray]=$tray
start_traffic 4
await_today
phases=(traffic idle)
for r in $(seq 1 "$repeats"); do
  echo "   traffic for ${traffic_s} s ($r/$repeats)"
  measure "quiet-traffic-$r" "$traffic_s"
  phases+=("quiet-traffic-$r")
done
timeout 10.5 strace -f -c -p "$tray" -o "$work/strace.quiet" 2>/dev/null || true
stop_traffic
sleep 15
for r in $(seq 1 "$repeats"); do
  echo "   idle for ${idle_s} s ($r/$repeats)"
  measure "quiet-idle-$r" "$idle_s"
  phases+=("quiet-idle-$r")
done
timeout 10.5 strace -f -c -p "$tray" -o "$work/strace.quiet-idle" 2>/dev/null || true
# `wanmeter today` beside the running tray against vnstat's one line for
# one of the same links, in rounds of the three in turn so that a burst of
# other work falls on all of them; the floor is a process that does nothing.
printf 'int main(void) { return 0; }\n' | gcc -O2 -static -x c - -o "$work/bin/empty"
for round in $(seq 10); do
  hyperfine -N --warmup 5 --runs $(( (${BENCH_TODAY_RUNS:-300} + 9) / 10 )) --export-json "$work/today-$round.json" \
    -n "wanmeter today" "$work/bin/wanmeter today" \
    -n "vnstat --oneline" "vnstat --config $work/vnstat.conf -i wm0 --oneline" \
    -n "empty static program" "$work/bin/empty" >/dev/null 2>&1
done
stop_tray
want_both=$(( $(kernel_total 4) - base ))
got_both=$("$work/bin/wanmeter" inspect "$today" |
  grep -o 'received [0-9]*  sent [0-9]*' | tail -n 1 | awk '{ print $2 + $4 }')
kill -TERM "${proc[vnstatd]}" 2>/dev/null || true
wait "${proc[vnstatd]}" 2>/dev/null || true

printf '\n%-16s %-8s %12s %12s %14s %10s %10s\n' phase process "calls/min" "wakes/min" "CPU ms/hour" "RSS kB" "anon kB"
for phase in "${phases[@]}"; do
  for name in tray vnstatd; do
    printf '%-16s %-8s %12s %12s %14s %10s %10s\n' "$phase" "$name" "${result[$phase,$name,calls]}" \
      "${result[$phase,$name,wakes]}" "${result[$phase,$name,cpu]}" "${result[$phase,$name,rss]}" \
      "${result[$phase,$name,anon]}"
  done
  echo "$phase   the tray's context switches by thread in the window:${result[$phase,threads]}"
done

# Median, least and most of tray/vnstatd over the quiet windows of a kind.
ratios() {
  local kind="$1" key="$2" r
  for r in $(seq 1 "$repeats"); do
    awk -v t="${result[quiet-$kind-$r,tray,$key]}" -v v="${result[quiet-$kind-$r,vnstatd,$key]}" \
      'BEGIN { if (v > 0) printf "%.3f\n", t / v }'
  done | sort -n | awk -v k="$kind" -v key="$key" \
    '{ a[NR] = $1 } END { if (NR) printf "%-8s %-6s tray/vnstatd: median %.2f, least %.2f, most %.2f (%d windows)\n", k, key, a[int((NR + 1) / 2)], a[1], a[NR], NR; else printf "%-8s %-6s: vnstatd used none\n", k, key }'
}
# tray/vnstatd over all the quiet windows of a kind together: vnstatd saves
# its database every five minutes, so one minute's window holds a save or
# none, and only the whole five minutes weigh it fairly.
whole() {
  local kind="$1" key="$2" r t=0 v=0
  for r in $(seq 1 "$repeats"); do
    t=$(awk -v a="$t" -v b="${result[quiet-$kind-$r,tray,$key]}" 'BEGIN { print a + b }')
    v=$(awk -v a="$v" -v b="${result[quiet-$kind-$r,vnstatd,$key]}" 'BEGIN { print a + b }')
  done
  awk -v t="$t" -v v="$v" -v k="$kind" -v key="$key" -v n="$repeats" -v s="$traffic_s" \
    'BEGIN { printf "%-8s %-6s tray %.1f, vnstatd %.1f a window on average; tray/vnstatd over all %d windows (%d s): %.2f\n", k, key, t / n, v / n, n, n * s, (v > 0 ? t / v : 0) }'
}
echo
echo "== ratios, the tray as its service runs it against vnstatd on the same 4 links"
echo "   per window (the spread):"
for kind in traffic idle; do
  for key in cpu calls wakes rss anon; do ratios "$kind" "$key"; done
done
echo "   over all windows together (the figure to quote):"
for kind in traffic idle; do
  for key in cpu calls wakes; do whole "$kind" "$key"; done
done
echo
echo "== wanmeter today beside the running tray against vnstat --oneline (ms)"
python3 - "$work"/today-*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
def q(values, f):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * f))]
peer = times["vnstat --oneline"]
print(f"{'command':22} {'runs':>5} {'median':>8} {'p90':>8} {'p99':>8} {'median/vnstat':>14} {'p99/vnstat':>11}")
for name, t in times.items():
    print(f"{name:22} {len(t):5} {statistics.median(t) * 1e3:8.2f} {q(t, 0.9) * 1e3:8.2f} {q(t, 0.99) * 1e3:8.2f}"
          f" {statistics.median(t) / statistics.median(peer):14.2f} {q(t, 0.99) / q(peer, 0.99):11.2f}")
PY
echo "today file $got bytes, kernel counted $want bytes on the metered links: $([ "$got" = "$want" ] && echo equal || echo DIFFERENT)"
echo "after the quiet tray too: today file $got_both bytes, kernel $want_both: $([ "$got_both" = "$want_both" ] && echo equal || echo DIFFERENT)"
# The tray cycles every 10 s: 360 cycles an hour.
for phase in "${phases[@]}"; do
  awk -v c="${result[$phase,tray,cpu]}" -v p="$phase" \
    'BEGIN { printf "the tray'"'"'s CPU a cycle, %s: %.0f us\n", p, c * 1000 / 360 }'
done

echo "   the tray's calls in one cycle with traffic (strace -f -c, 10.5 s):"
sed -n '1,30p' "$work/strace.traffic" | sed 's/^/   /'
echo "   the quiet tray's calls in 10.5 s with traffic, then idle (strace -f -c):"
sed -n '1,30p' "$work/strace.quiet" | sed 's/^/   /'
sed -n '1,30p' "$work/strace.quiet-idle" | sed 's/^/   /'

add_pairs 8 30

echo
echo "== system calls and CPU per cycle of the tray, links idle (perf, over ${scale_s} s)"
for n in 0 1 4 16; do
  mark_modems "$n"
  if [ "$n" -eq 0 ]; then
    # Nothing metered: the cycle is the wait, the meter's step and the line.
    "$work/bin/wanmeter" tray >"$work/tray.out" 2>&1 &
    tray=$!
    pids+=("$tray")
    for i in $(seq 1 100); do grep -q "^metering nothing" "$work/tray.out" 2>/dev/null && break; sleep 0.1; done
  else
    start_tray
  fi
  proc[tray]=$tray
  next_cycle
  before=$(grep -c "^today:" "$work/tray.out" || true)
  cpu_before=$(cpu_ns "$tray")
  perf stat -x, -e raw_syscalls:sys_enter -p "$tray" -o "$work/perf.scale" -- sleep "$scale_s"
  cycles=$(( $(grep -c "^today:" "$work/tray.out" || true) - before ))
  cycle_us=$(awk -v a="$cpu_before" -v b="$(cpu_ns "$tray")" -v k="$cycles" \
    'BEGIN { printf "%.0f", (k > 0 ? (b - a) / 1000 / k : 0) }')
  calls=$(awk -F, '/raw_syscalls/ { print ($1 ~ /^[0-9]+$/) ? $1 : 0 }' "$work/perf.scale")
  if [ "$n" -eq 16 ]; then
    timeout "$scale_s" strace -f -c -p "$tray" -o "$work/strace.16" 2>/dev/null || true
  fi
  stop_tray
  awk -v n="$n" -v c="$calls" -v k="$cycles" -v u="$cycle_us" \
    'BEGIN { printf "%2d links: %d calls in %d cycles, %.1f a cycle, %d us CPU a cycle\n", n, c, k, (k > 0 ? c / k : 0), u }'
done
echo "   the calls of 16 links' cycles (strace -f -c, ${scale_s} s):"
sed -n '1,20p' "$work/strace.16" | sed 's/^/   /'

echo
echo "== heap allocations of the tray (heaptrack), 4 links, over 1 and 3 cycles"
mark_modems 4
for cycles in 1 3; do
  for flow in idle traffic; do
    [ "$flow" = traffic ] && start_traffic 4
    heaptrack -o "$work/heap.$cycles.$flow" "$work/bin/wanmeter-tray" tray >"$work/tray.out" 2>&1 &
    tray=$!
    pids+=("$tray")
    # Start, then `cycles` ten-second cycles and a stop.
    sleep $((3 + cycles * 10))
    # heaptrack runs the tray as its child: that child gets the stop.
    for child in $(pgrep -P "$tray" || true); do
      [ "$(readlink "/proc/$child/exe")" = "$work/bin/wanmeter-tray" ] && kill -TERM "$child"
    done
    wait "$tray" 2>/dev/null || true
    [ "$flow" = traffic ] && stop_traffic
    file=$(ls "$work"/heap."$cycles.$flow"* 2>/dev/null | head -n 1)
    calls=$(heaptrack_print "$file" 2>/dev/null | awk '/^calls to allocation functions:/ { print $5 }')
    echo "   ${cycles} cycle(s), ${flow}: ${calls:-?} allocations in the whole run"
  done
done
# Where the two cycles with traffic that the longer run adds allocate, if
# they do: heaptrack's allocation sites of its run less those of the short
# one.
long=$(ls "$work"/heap.3.traffic* 2>/dev/null | head -n 1)
short=$(ls "$work"/heap.1.traffic* 2>/dev/null | head -n 1)
if [ -n "$long" ] && [ -n "$short" ]; then
  echo "   what 3 cycles with traffic allocate beyond 1 (heaptrack_print --diff):"
  heaptrack_print -f "$long" -d "$short" --print-allocators 1 --print-peaks 0 --print-temporary 0 \
    --peak-limit 5 2>/dev/null | sed -n '/MOST CALLS TO ALLOCATION FUNCTIONS/,/PEAK MEMORY\|^total runtime/p' |
    head -n 40 | sed 's/^/   /'
fi
