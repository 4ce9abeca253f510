#!/usr/bin/env bash
# Replays the fuzz corpus, then fuzzes the data-file reader and both loads
# for a bounded time. Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWANMETER_TESTS=OFF -DWANMETER_FUZZ=ON -DWANMETER_SANITIZE=address,undefined \
  -DWANMETER_WERROR=ON >/dev/null
cmake --build build-fuzz --target data_file_fuzz
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work/"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "replaying the corpus"
./build-fuzz/fuzz/data_file_fuzz -runs=0 fuzz/corpus
echo "fuzzing for ${seconds}s"
./build-fuzz/fuzz/data_file_fuzz -max_total_time="$seconds" -max_len=65536 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work" 2>&1 | tail -n 15
if ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* >/dev/null 2>&1; then
  echo "the fuzzer found a failing input" >&2
  exit 1
fi
