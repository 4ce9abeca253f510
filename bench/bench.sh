#!/usr/bin/env bash
# Builds and runs the store's benchmarks. Extra arguments go to the benchmark
# binary. The meter's cycle, classification and hosts: bench/bench-meter.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset bench -B build-bench -DWANMETER_TESTS=OFF >/dev/null
cmake --build build-bench --target wanmeter_bench
./build-bench/bench/wanmeter_bench "$@"
