#!/usr/bin/env bash
# Builds wanmeter and runs every test.
# Usage: scripts/test.sh [--sanitize address,undefined|thread] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
[ -n "$build_dir" ] || build_dir="build-test${sanitize:+-${sanitize//,/-}}"

bash scripts/deps.sh
cmake --preset test -B "$build_dir" -DWANMETER_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir"
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cd "$build_dir"
ctest --output-on-failure --timeout 600 -j "$jobs"
