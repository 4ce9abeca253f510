#!/usr/bin/env bash
# Replays the fuzz corpus, then fuzzes the data-file reader and both loads
# for a bounded time, and so repair's record scan over its own corpus.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWANMETER_TESTS=OFF -DWANMETER_FUZZ=ON -DWANMETER_SANITIZE=address,undefined \
  -DWANMETER_WERROR=ON >/dev/null
cmake --build build-fuzz --target data_file_fuzz repair_scan_fuzz
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work/"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "replaying the corpus"
./build-fuzz/fuzz/data_file_fuzz -runs=0 fuzz/corpus
echo "fuzzing for ${seconds}s"
# A failing input and the fuzzer's whole output are kept in build-fuzz/findings,
# which outlives the run, so that the crash can be replayed and read.
findings="build-fuzz/findings"
rm -rf "$findings"
mkdir -p "$findings"
status=0
./build-fuzz/fuzz/data_file_fuzz -max_total_time="$seconds" -max_len=65536 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$work" >"$findings/fuzz.log" 2>&1 || status=$?
tail -n 15 "$findings/fuzz.log"
echo "replaying and fuzzing repair's record scan for ${seconds}s"
mkdir "$work/repair_scan"
cp fuzz/repair_scan_corpus/* "$work/repair_scan/"
./build-fuzz/fuzz/repair_scan_fuzz -runs=0 fuzz/repair_scan_corpus >"$findings/repair_scan.log" 2>&1 || status=$?
./build-fuzz/fuzz/repair_scan_fuzz -max_total_time="$seconds" -max_len=65536 -artifact_prefix="$findings/" \
  -print_final_stats=1 "$work/repair_scan" >>"$findings/repair_scan.log" 2>&1 || status=$?
tail -n 15 "$findings/repair_scan.log"
if ls "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-* >/dev/null 2>&1; then
  echo "the fuzzer found a failing input; its reproducer and output are in $findings:" >&2
  ls "$findings" >&2
  echo "replay it with: ./build-fuzz/fuzz/data_file_fuzz $findings/<file>" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "the fuzzer failed (status $status); its output is in $findings/fuzz.log and repair_scan.log" >&2
  exit 1
fi
