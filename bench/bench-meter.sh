#!/usr/bin/env bash
# Benchmarks of the meter on this machine's Linux layer, ending in a table:
#   1. one metering cycle (TakeDelta, AccumulateDelta persisting) over four
#      monitored links, in time and in system calls per cycle;
#   2. one RescanInterfaces, in time and system calls per call;
#   3. the tray host `wanmeter tray` over a few minutes: CPU time per hour,
#      wake-ups per minute, resident memory;
#   4. a UI host against that running tray: the RequestSync round trip and
#      GetHistory over a history of 1000 records.
#
# The cycle runs in a network namespace of its own (unshare as root) with
# two veth pairs, and a sysfs mounted there that shows them; the links end
# with the namespace. The tray and the UI host run in a mount namespace with
# a /dev/shm and a /run/user of their own, so their handshake neither answers
# nor takes the units of another meter of this user; its semaphores are
# drained before and after all the same. The data files lie in temporary
# directories.
#
# Usage: bench/bench-meter.sh [--duration 3m|180s|180] [--cycles N]
#                               [--syncs N] [--histories N] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

duration=180
cycles=1000
syncs=1000
histories=200
build_dir=build-bench2
while [ $# -gt 0 ]; do
  case "$1" in
    --duration)
      case "$2" in
        *m) duration=$(( ${2%m} * 60 )) ;;
        *s) duration=${2%s} ;;
        *) duration=$2 ;;
      esac
      shift 2 ;;
    --cycles) cycles=$2; shift 2 ;;
    --syncs) syncs=$2; shift 2 ;;
    --histories) histories=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "bench-meter.sh: needs root (namespaces)" >&2; exit 1; }

bash scripts/deps.sh strace
cmake --preset bench -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target wanmeter_meter_bench wanmeter_host_bench wanmeter_host \
  wanmeter_module >/dev/null

MB=$PWD/$build_dir/bench/wanmeter_meter_bench
HB=$PWD/$build_dir/bench/wanmeter_host_bench
HOST=$PWD/$build_dir/bin/wanmeter
MODULE=$PWD/$build_dir/bin/wanmeter.so
W=$(mktemp -d /tmp/wanmeter-bench-meter-XXXXXX)
trap 'rm -rf "$W"' EXIT
LINKS=wmb0,wmb1,wmb2,wmb3
export MB HB HOST MODULE W LINKS cycles syncs histories duration

have_perf=0
if perf stat -e raw_syscalls:sys_enter -o /dev/null -- true 2>/dev/null; then have_perf=1; fi
export have_perf

# The system calls of `$MB ... --count=OP:N` minus those of --count=OP:0,
# per operation: "total top-calls" on one line. strace counts every thread.
count_syscalls() {
  local label=$1 op=$2 n=$3; shift 3
  strace -f -c -o "$W/$label.0" "$MB" "$@" --count="$op:0" >/dev/null
  strace -f -c -o "$W/$label.n" "$MB" "$@" --count="$op:$n" >"$W/$label.out"
  awk -v n="$n" '
    FNR == 1 { file++ }
    $NF == "total" || $1 ~ /^-/ || $1 == "%" { next }
    { calls[file, $NF] += $4; names[$NF] = 1 }
    END {
      total = 0; top = ""
      for (s in names) {
        d = (calls[2, s] - calls[1, s]) / n
        total += d
        if (d >= 0.5) per[s] = d
      }
      # The calls that make up the figure, most frequent first.
      for (k = 0; k < 6; k++) {
        best = ""; for (s in per) if (best == "" || per[s] > per[best]) best = s
        if (best == "") break
        top = top sprintf("%s%s %.1f", top == "" ? "" : ", ", best, per[best]); delete per[best]
      }
      printf "%.1f|%s\n", total, top
    }' "$W/$label.0" "$W/$label.n" >"$W/$label.syscalls"
  if [ "$have_perf" = 1 ]; then
    local a b
    perf stat -x, -e raw_syscalls:sys_enter -o "$W/$label.p0" -- "$MB" "$@" --count="$op:0" \
      >/dev/null 2>&1 || return 0
    perf stat -x, -e raw_syscalls:sys_enter -o "$W/$label.pn" -- "$MB" "$@" --count="$op:$n" \
      >/dev/null 2>&1 || return 0
    a=$(awk -F, '/raw_syscalls/ { print $1 }' "$W/$label.p0")
    b=$(awk -F, '/raw_syscalls/ { print $1 }' "$W/$label.pn")
    awk -v a="$a" -v b="$b" -v n="$n" 'BEGIN { printf "%.1f\n", (b - a) / n }' >"$W/$label.perf"
  fi
}

run_benchmark() {
  local label=$1; shift
  "$MB" "$@" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_time_unit=us --benchmark_out="$W/$label.csv" --benchmark_out_format=csv
}

# Inside the network namespace: the links, then the cycle's and the
# namespace's classification figures.
in_link_namespace() {
  mount -t sysfs sysfs /sys
  # perf's tracepoints live under the sysfs that the new one covers.
  mount -t tracefs tracefs /sys/kernel/tracing 2>/dev/null || have_perf=0
  # No link-local traffic of our own: the links stay silent.
  sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 \
    2>/dev/null || true
  ip link add wmb0 type veth peer name wmb1
  ip link add wmb2 type veth peer name wmb3
  for l in ${LINKS//,/ }; do ip link set "$l" up; done
  echo "== in a network namespace of its own: $(ls /sys/class/net | tr '\n' ' ')"
  run_benchmark ns --monitor="$LINKS"
  count_syscalls cycle cycle "$cycles" --monitor="$LINKS"
  count_syscalls cycle_save cycle-save "$cycles" --monitor="$LINKS"
  count_syscalls rescan_ns rescan "$cycles"
}
export -f in_link_namespace count_syscalls run_benchmark

cycle_where="network namespace, veth links $LINKS"
if unshare --net --mount true 2>/dev/null; then
  unshare --net --mount --propagation private bash -c 'set -euo pipefail; in_link_namespace'
else
  # No namespaces here: the cycle samples the machine's own first four
  # interfaces, which it only reads.
  cycle_where="this machine's first four interfaces (no namespace could be made)"
  echo "== no network namespace: the cycle monitors this machine's interfaces"
  run_benchmark ns --benchmark_filter=BM_MeteringCycle
  count_syscalls cycle cycle "$cycles"
  count_syscalls cycle_save cycle-save "$cycles"
fi

echo "== on this machine: $(ls /sys/class/net | tr '\n' ' ')"
run_benchmark host --benchmark_filter=BM_RescanInterfaces
count_syscalls rescan_host rescan "$cycles"

# The tray: its threads' CPU time (clock ticks from /proc/PID/stat, and the
# scheduler's nanoseconds summed over /proc/PID/task/*/schedstat) and its
# context switches summed over /proc/PID/task/*/status.
snapshot() {
  local pid=$1 stat ticks ns ctx
  stat=$(cat "/proc/$pid/stat")
  ticks=$(echo "${stat##*) }" | awk '{ print $12 + $13 }')
  ns=$(cat /proc/"$pid"/task/*/schedstat | awk '{ s += $1 } END { print s }')
  ctx=$(cat /proc/"$pid"/task/*/status |
        awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }')
  echo "$ticks $ns $ctx $(ls /proc/"$pid"/task | wc -l)"
}

# Inside the mount namespace with its own /dev/shm and /run/user (or, without
# one, on the user's own): the tray, then the UI host against it.
with_tray() {
  if [ "${1:-}" = private ]; then
    mount -t tmpfs -o mode=1777,size=1m tmpfs /dev/shm
    # The named objects lie in the user's runtime directory where there is one.
    if [ -d /run/user ]; then mount -t tmpfs -o mode=0755,size=1m tmpfs /run/user; fi
  fi
  local dir=$W/tray pid start end
  mkdir -p "$dir"
  cp "$MODULE" "$dir/wanmeter.so"
  "$HB" seed "$dir" 1000 >"$W/seed.out"
  "$HB" drain >"$W/drain_before.out"
  "$HOST" --module "$dir/wanmeter.so" tray >"$W/tray.log" 2>&1 &
  pid=$!
  trap 'kill -TERM '"$pid"' 2>/dev/null || true; wait '"$pid"' 2>/dev/null || true' EXIT
  for _ in $(seq 100); do grep -q '^metering' "$W/tray.log" && break; sleep 0.1; done
  grep -q '^metering' "$W/tray.log" || { cat "$W/tray.log" >&2; return 1; }
  sleep 2
  echo "== tray $pid running: $(grep -c . "$W/tray.log") lines so far; measuring ${duration}s"
  snapshot "$pid" >"$W/tray.s0"
  local lines0; lines0=$(grep -c '^today:' "$W/tray.log" || true)
  start=$(date +%s.%N)
  if [ "$have_perf" = 1 ]; then
    perf stat -x, -e raw_syscalls:sys_enter,sched:sched_switch -o "$W/tray.perf" -p "$pid" \
      -- sleep "$duration" || true
  else
    sleep "$duration"
  fi
  end=$(date +%s.%N)
  snapshot "$pid" >"$W/tray.s1"
  echo "$(grep -c '^today:' "$W/tray.log") $lines0" >"$W/tray.cycles"
  awk '/^Vm(RSS|HWM)/ { print $1, $2, $3 }' "/proc/$pid/status" >"$W/tray.mem"
  echo "$start $end" >"$W/tray.window"
  echo "== UI host: $syncs RequestSync, $histories GetHistory"
  "$HB" ui --module "$dir/wanmeter.so" --syncs "$syncs" --histories "$histories" >"$W/ui.out"
  kill -TERM "$pid"
  wait "$pid" || true
  trap - EXIT
  "$HB" drain >"$W/drain_after.out"
}
export -f with_tray snapshot

tray_where="private named objects"
if unshare --mount true 2>/dev/null; then
  unshare --mount --propagation private bash -c 'set -euo pipefail; with_tray private'
else
  tray_where="the user's own named objects"
  bash -c 'set -euo pipefail; with_tray'
fi

# The table.
agg() {  # agg FILE NAME real|cpu -> the median's figure in µs
  awk -F, -v name="\"$2_median\"" -v col="$3" \
    '$1 == name { printf "%.1f", col == "real" ? $3 : $4 }' "$W/$1.csv"
}
sys() { cut -d'|' -f1 "$W/$1.syscalls"; }
top() { cut -d'|' -f2 "$W/$1.syscalls"; }
perf_of() { [ -f "$W/$1.perf" ] && echo " (perf: $(cat "$W/$1.perf"))" || true; }
ui() { awk -v k="$1" '$1 == k { print $2 }' "$W/ui.out"; }

read -r t0 ns0 ctx0 threads <"$W/tray.s0"
read -r t1 ns1 ctx1 _ <"$W/tray.s1"
read -r start end <"$W/tray.window"
read -r lines1 lines0 <"$W/tray.cycles"
hz=$(getconf CLK_TCK)
window=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
per_hour() { awk -v v="$1" -v w="$window" 'BEGIN { printf "%.2f", v * 3600 / w }'; }
per_min() { awk -v v="$1" -v w="$window" 'BEGIN { printf "%.1f", v * 60 / w }'; }
cpu_ticks_ms=$(( (t1 - t0) * 1000 / hz ))
cpu_ns_ms=$(awk -v a="$ns0" -v b="$ns1" 'BEGIN { printf "%.2f", (b - a) / 1e6 }')
startup_ms=$(awk -v a="$ns0" 'BEGIN { printf "%.1f", a / 1e6 }')
wakeups=$(( ctx1 - ctx0 ))
tray_perf=""
if [ -f "$W/tray.perf" ]; then
  sc=$(awk -F, '/raw_syscalls/ { print $1 }' "$W/tray.perf")
  sw=$(awk -F, '/sched_switch/ { print $1 }' "$W/tray.perf")
  tray_perf="perf: $(per_min "$sw") sched_switch/min, $(per_hour "$sc") syscalls/h"
fi

echo
echo "wanmeter meter benchmarks ($(uname -r), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-46s %s\n' \
  "cycle, idle (no traffic, no save)" \
    "$(agg ns BM_MeteringCycle/save:0 real) us wall, $(agg ns BM_MeteringCycle/save:0 cpu) us CPU (median of 5)" \
  "  system calls per idle cycle" "$(sys cycle)$(perf_of cycle): $(top cycle)" \
  "  cycles counted" "$(cat "$W/cycle.out")" \
  "cycle with the today file saved" \
    "$(agg ns BM_MeteringCycle/save:1 real) us wall, $(agg ns BM_MeteringCycle/save:1 cpu) us CPU" \
  "  system calls per saving cycle" "$(sys cycle_save)$(perf_of cycle_save): $(top cycle_save)" \
  "  monitored" "4 links, $cycle_where" \
  "RescanInterfaces, this machine" \
    "$(agg host BM_RescanInterfaces real) us wall, $(agg host BM_RescanInterfaces cpu) us CPU" \
  "  system calls per rescan" "$(sys rescan_host)$(perf_of rescan_host): $(top rescan_host)"
if [ -f "$W/rescan_ns.syscalls" ]; then
  printf '%-46s %s\n' \
    "RescanInterfaces, namespace (lo + 4 veth)" \
      "$(agg ns BM_RescanInterfaces real) us wall, $(agg ns BM_RescanInterfaces cpu) us CPU" \
    "  system calls per rescan" "$(sys rescan_ns)$(perf_of rescan_ns): $(top rescan_ns)"
fi
printf '%-46s %s\n' \
  "tray: window" "${window} s, $((lines1 - lines0)) cycles reported, $threads threads, $tray_where" \
  "tray: CPU per hour" \
    "$(per_hour "$cpu_ns_ms") ms (schedstat); $(per_hour "$cpu_ticks_ms") ms (utime+stime, $hz Hz ticks)" \
  "tray: CPU to start (to the window)" "$startup_ms ms" \
  "tray: wake-ups per minute" "$(per_min "$wakeups") (voluntary+nonvoluntary ctxt switches, all threads)" \
  "tray: memory" "$(tr '\n' ' ' <"$W/tray.mem")"
[ -z "$tray_perf" ] || printf '%-46s %s\n' "tray: perf" "$tray_perf"
printf '%-46s %s\n' \
  "RequestSync round trip ($(ui request_sync_calls) calls)" \
    "median $(ui request_sync_median_us) us, p99 $(ui request_sync_p99_us) us, max $(ui request_sync_max_us) us, unanswered $(ui request_sync_unanswered)" \
  "GetHistory, $(ui get_history_records) records ($(ui get_history_calls) calls)" \
    "median $(ui get_history_median_us) us, p99 $(ui get_history_p99_us) us" \
  "handshake units drained before / after" \
    "$(tr '\n' ' ' <"$W/drain_before.out")/ $(tr '\n' ' ' <"$W/drain_after.out")"
