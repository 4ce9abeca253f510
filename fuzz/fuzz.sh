#!/usr/bin/env bash
# Replays each fuzz target's corpus, then fuzzes each for its share of a
# bounded time: the data-file reader and both loads, and the module's reader
# of the keywords in wanmeter.toml, and repair's record scan over the bytes
# of a file kept aside. Usage: fuzz/fuzz.sh [seconds]
#
# The seconds are the whole run's, shared evenly among the targets, so that
# CI's time stays the same as targets are added.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

# One line per target: its name (fuzz/NAME.cc), its corpus in the
# repository, and options of its own for libFuzzer, if any.
targets=(
  "data_file_fuzz fuzz/corpus"
  "keyword_file_fuzz fuzz/keyword_file_corpus"
  "repair_scan_fuzz fuzz/repair_scan_corpus"
)

bash scripts/deps.sh
cmake --preset fuzz -B build-fuzz >/dev/null
names=()
for line in "${targets[@]}"; do
  read -r name _ <<<"$line"
  names+=("$name")
done
cmake --build build-fuzz --target "${names[@]}"
share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# A failing input and the fuzzer's whole output are kept in
# build-fuzz/findings/NAME, which outlives the run, so that the crash can be
# replayed and read.
rm -rf build-fuzz/findings
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
for line in "${targets[@]}"; do
  read -r name corpus options <<<"$line"
  fuzzer="./build-fuzz/fuzz/$name"
  findings="build-fuzz/findings/$name"
  mkdir -p "$findings"
  work="$scratch/$name"
  mkdir -p "$work"
  cp "$corpus"/* "$work/"
  echo "== $name: replaying $corpus"
  # shellcheck disable=SC2086 # the options are words of their own
  "$fuzzer" -runs=0 ${options:-} "$corpus"
  echo "== $name: fuzzing for ${share}s"
  status=0
  # shellcheck disable=SC2086
  "$fuzzer" -max_total_time="$share" -max_len=65536 ${options:-} -artifact_prefix="$findings/" \
    -print_final_stats=1 "$work" >"$findings/fuzz.log" 2>&1 || status=$?
  tail -n 15 "$findings/fuzz.log"
  if ls "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-* >/dev/null 2>&1; then
    echo "$name found a failing input; its reproducer and output are in $findings:" >&2
    ls "$findings" >&2
    echo "replay it with: $fuzzer $findings/<file>" >&2
    failed=1
  elif [ "$status" -ne 0 ]; then
    echo "$name failed (status $status); its output is in $findings/fuzz.log" >&2
    failed=1
  fi
done
exit "$failed"
