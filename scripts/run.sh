#!/usr/bin/env bash
# The main job: builds the meter and shows where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWANMETER_TESTS=OFF >/dev/null
cmake --build build
echo "built: $(pwd)/build/libwanmeter_core.a (the meter's core)"
echo "       $(pwd)/build/platform/libwanmeter_platform_linux.a (its Linux backend)"
