#!/usr/bin/env bash
# The main job: builds the module and its host program, and meters this
# machine with the tray host until Ctrl-C or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWANMETER_TESTS=OFF >/dev/null
cmake --build build --target wanmeter_module wanmeter_host
echo "module: $(pwd)/build/bin/wanmeter.so (its data files lie beside it)"
exec ./build/bin/wanmeter --module "$(pwd)/build/bin/wanmeter.so" tray
