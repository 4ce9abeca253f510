#!/usr/bin/env bash
# Times `wanmeter repair` of the largest file it may meet kept aside: a
# damaged history of 300 MiB with 7,857,000 plausible records over 9,000
# days (bench/repair_bench.cc), beside a copy of the module in a temporary
# directory that is removed at the end. Prints the wall time and the peak
# resident memory as /usr/bin/time -v measures them, and fails when either
# misses its goal: under 10 s and under 64 MB.
#
# Usage: bench/bench-repair.sh [--build-dir DIR] [--host PATH]
#   --host PATH  times this wanmeter program instead of the one built here
#                (for instance an older build, to compare)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-bench
host=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --host) host=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh time
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANMETER_TESTS=OFF \
  -DWANMETER_BENCH=ON >/dev/null
cmake --build "$build_dir" --target wanmeter_repair_bench wanmeter_host wanmeter_module >/dev/null
[ -n "$host" ] || host=$PWD/$build_dir/bin/wanmeter

W=$(mktemp -d /tmp/wanmeter-bench-repair-XXXXXX)
trap 'rm -rf "$W"' EXIT
cp "$PWD/$build_dir/bin/wanmeter.so" "$W/"
"$PWD/$build_dir/bench/wanmeter_repair_bench" "$W"
# The file is read from the page cache in every run, as the generator left it.
/usr/bin/time -v "$host" --module "$W/wanmeter.so" repair >"$W/out" 2>"$W/time"
head -c 2000 "$W/out"
wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$W/time")
rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$W/time")
seconds=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
echo "repair of 300 MiB: ${seconds} s wall, ${rss_kb} kB peak resident"
awk -v s="$seconds" -v kb="$rss_kb" 'BEGIN {
  ok = s < 10 && kb * 1024 < 64 * 1000 * 1000
  print "goal: under 10 s and under 64 MB:", ok ? "met" : "missed"
  exit ok ? 0 : 1
}'
