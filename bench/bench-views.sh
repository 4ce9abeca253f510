#!/usr/bin/env bash
# Times whole processes of the host's views against vnStat's day list over
# the same 1000 days, side by side in one run, and prints the ratios:
#   wanmeter history --json   and   wanmeter cycles --json
# each against
#   vnstat --json d
# The goal is at most a third of vnStat's time for each, by the medians of
# many runs; the fastest and slowest runs and the means are shown beside
# them. Then the same two views over a history of 10 days against a program
# that does nothing (a static C program's empty main), whose time is that of
# starting a process here: the goal is at most 1.3 times it.
#
# vnStat's database is made by vnstatd --initdb in a temporary directory that
# a config of its own names (DatabaseDir), and its day table is filled with
# sqlite3 directly; the system's vnStat database and daemon are never used.
# The meter's history is written with the store's own writer
# (wanmeter_host_bench seed) beside a copy of the module, in another
# temporary directory. Both end yesterday and hold the same bytes per day.
# Both temporary directories are removed at the end.
#
# Usage: bench/bench-views.sh [--runs N] [--days N] [--build-dir DIR]
#                               [--host PATH]
#   --host PATH  times this wanmeter program instead of the one built here
#                (for instance an older build, to compare)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=300
days=1000
build_dir=build-bench-views
host=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --days) days=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --host) host=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh vnstat sqlite3 hyperfine gcc libc6-dev
cmake --preset bench -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target wanmeter_host_bench wanmeter_host wanmeter_module >/dev/null
[ -n "$host" ] || host=$PWD/$build_dir/bin/wanmeter

W=$(mktemp -d /tmp/wanmeter-bench-views-XXXXXX)
trap 'rm -rf "$W"' EXIT
first=$(date -d "-$days days" +%F)

# vnStat: an empty database of its own, one interface, then the days.
mkdir -p "$W/vnstat"
printf 'DatabaseDir "%s"\nUseLogging 0\n' "$W/vnstat" >"$W/vnstat.conf"
vnstatd --config "$W/vnstat.conf" --initdb >/dev/null
vnstat --config "$W/vnstat.conf" --add -i wwan0 --force >/dev/null
sqlite3 "$W/vnstat/vnstat.db" "
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $days - 1)
  INSERT INTO day (interface, date, rx, tx)
  SELECT 1, date('$first', '+' || i || ' days'), 1000003 * (i + 1), 100003 * (i + 1) FROM n;"

# The meter: a module copy with its history beside it, no today file and no
# settings file, as on a machine whose tray has not run today.
mkdir -p "$W/meter"
cp "$PWD/$build_dir/bin/wanmeter.so" "$W/meter/"
"$PWD/$build_dir/bench/wanmeter_host_bench" seed "$W/meter" "$days" "$first" >/dev/null
export WANMETER_MODULE=$W/meter/wanmeter.so

# Both lists must hold every day, or the race is not fair.
vnstat_days=$(vnstat --config "$W/vnstat.conf" --json d |
  python3 -c 'import json, sys; print(len(json.load(sys.stdin)["interfaces"][0]["traffic"]["day"]))')
our_days=$("$host" history --json | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
our_cycles=$("$host" cycles --json | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
echo "days: vnstat $vnstat_days, wanmeter history $our_days (in $our_cycles billing cycles)"
if [ "$vnstat_days" != "$days" ] || [ "$our_days" != "$days" ]; then
  echo "bench-views.sh: the two lists do not both hold $days days" >&2
  exit 1
fi

# A meter with 10 days, and the floor.
mkdir -p "$W/short"
cp "$PWD/$build_dir/bin/wanmeter.so" "$W/short/"
"$PWD/$build_dir/bench/wanmeter_host_bench" seed "$W/short" 10 "$(date -d '-10 days' +%F)" >/dev/null
printf 'int main(void) { return 0; }\n' | gcc -O2 -static -x c - -o "$W/empty"

# Rounds of the three commands in turn, so that a burst of other work on a
# shared machine falls on all three rather than on the one that runs then.
rounds=10
per_round=$(( (runs + rounds - 1) / rounds ))
for round in $(seq "$rounds"); do
  hyperfine -N --warmup 10 --runs "$per_round" --export-json "$W/times-$round.json" \
    -n "wanmeter history --json" "$host history --json" \
    -n "wanmeter cycles --json" "$host cycles --json" \
    -n "vnstat --json d" "vnstat --config $W/vnstat.conf --json d" >/dev/null 2>&1
  WANMETER_MODULE=$W/short/wanmeter.so hyperfine -N --warmup 10 --runs "$per_round" \
    --export-json "$W/short-$round.json" \
    -n "wanmeter history --json" "$host history --json" \
    -n "wanmeter cycles --json" "$host cycles --json" \
    -n "empty static program" "$W/empty" >/dev/null 2>&1
done

python3 - "$W" <<'EOF'
import glob, json, statistics, sys
times = {}
for path in glob.glob(sys.argv[1] + "/times-*.json"):
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
names = ("wanmeter history --json", "wanmeter cycles --json", "vnstat --json d")
mean = {n: statistics.mean(times[n]) for n in names}
median = {n: statistics.median(times[n]) for n in names}
print(f"{'command':28} {'runs':>5} {'min ms':>7} {'median ms':>10} {'max ms':>7} {'mean ms':>8}"
      f" {'ratio of means':>15} {'of medians':>11}")
failed = False
for n in names:
    print(f"{n:28} {len(times[n]):5} {min(times[n]) * 1e3:7.3f} {median[n] * 1e3:10.3f} {max(times[n]) * 1e3:7.3f}"
          f" {mean[n] * 1e3:8.3f} {mean[n] / mean['vnstat --json d']:15.2f} {median[n] / median['vnstat --json d']:11.2f}")
    if n != "vnstat --json d" and median[n] / median["vnstat --json d"] > 1 / 3:
        failed = True
# The verdict goes by the medians: a burst of other work moves a mean far
# more than a median.
print("goal: each wanmeter view's median at most 0.33 of vnstat's:", "missed" if failed else "met")
short = {}
for path in glob.glob(sys.argv[1] + "/short-*.json"):
    for r in json.load(open(path))["results"]:
        short.setdefault(r["command"], []).extend(r["times"])
floor = statistics.median(short["empty static program"])
print()
print(f"10 days: {'command':28} {'runs':>5} {'min ms':>7} {'median ms':>10} {'max ms':>7} {'of the empty program':>21}")
short_failed = False
for n in ("wanmeter history --json", "wanmeter cycles --json", "empty static program"):
    m = statistics.median(short[n])
    print(f"         {n:28} {len(short[n]):5} {min(short[n]) * 1e3:7.3f} {m * 1e3:10.3f} {max(short[n]) * 1e3:7.3f}"
          f" {m / floor:21.2f}")
    short_failed |= n != "empty static program" and m / floor > 1.3
print("goal: each wanmeter view's median at 10 days at most 1.3 of the empty program's:",
      "missed" if short_failed else "met")
EOF
