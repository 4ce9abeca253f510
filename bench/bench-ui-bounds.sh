#!/usr/bin/env bash
# Measures what misbehaving clients cost `wanmeter ui` and the clients
# beside them, on loopback:
#   - a client that trickles its headers one byte every 300 ms: how long the
#     host holds it, how many bytes it took and what it answered;
#   - clients that send headers, a header line or a request line without
#     end: how many bytes they got to send before the host stopped them;
#   - the answer time of a normal request (this script's client and curl)
#     while 0, 20 and 100 clients that send nothing hold connections open;
#   - the answer time of a normal request (median, p90, max of 20 over
#     10 s) while 200, 500 and 1000 clients trickle their headers a byte a
#     second, each connecting again when the host cuts it off. The client
#     raises its soft limit on open files toward the hard one for them; the
#     host raises its own as far as its bound on connections needs.
# The host runs on a copy of the module in a temporary directory with no
# history, in a user and mount namespace of its own whose /dev/shm is
# empty, so no other meter of this user is met. The directory is removed at
# the end.
#
# Usage: bench/bench-ui-bounds.sh [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-bench-ui
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh curl util-linux
# A build directory that exists (the tests' own, say) keeps its settings.
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWANMETER_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" --target wanmeter_ui_host wanmeter_module >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build_dir/bin/wanmeter.so" "$work/"

unshare --user --map-root-user --mount bash -s "$build_dir/bin/wanmeter-ui" "$work" \
  "$(pwd)/bench/ui-bounds-client.py" <<'INNER'
set -euo pipefail
host="$1" work="$2" client="$3"
mount -t tmpfs tmpfs /dev/shm
"$host" --module "$work/wanmeter.so" --quota "4 GiB" ui --port 0 >"$work/out" 2>"$work/err" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  grep -q "serving" "$work/out" && break
  sleep 0.05
done
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/out")
[ -n "$port" ] || { echo "the host did not start: $(cat "$work/err")" >&2; exit 1; }
echo "host on port $port"
python3 "$client" "$port"
INNER
