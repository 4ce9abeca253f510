#!/usr/bin/env bash
# Fetches the header-only httplib.h that the Windows build's `ui` needs.
# Debian's binary package ships a split build for Linux, so the header comes
# from Debian's source package instead: apt-get source checks the package's
# signature chain against Debian's keyring. A deb-src entry for the
# configured deb sources is added when there is none. The header lands in
# /var/cache/wanmeter/httplib (WANMETER_HTTPLIB_DIR), never in the tree.
# Usage: scripts/httplib-source.sh
set -euo pipefail

dest="${WANMETER_HTTPLIB_DIR:-/var/cache/wanmeter/httplib}"
[ -f "$dest/httplib.h" ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

have_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! have_deb_src; then
  # The same archives, suites and keyring as the deb entries, for sources.
  src=/etc/apt/sources.list.d/wanmeter-src.sources
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    sed -n 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/;/^#/d;p' "$list"
    echo
  done | "${sudo_cmd[@]}" tee "$src" >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
fi
command -v dpkg-source >/dev/null || "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends dpkg-dev

work="$(mktemp -d "${TMPDIR:-/tmp}/wanmeter-httplib.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
(cd "$work" && apt-get source -qq cpp-httplib >/dev/null)
header="$(find "$work" -maxdepth 2 -name httplib.h -path '*cpp-httplib-*' | head -n 1)"
if [ -z "$header" ] || ! grep -q 'CPPHTTPLIB_VERSION' "$header"; then
  echo "Debian's cpp-httplib source has no httplib.h" >&2
  exit 1
fi
"${sudo_cmd[@]}" mkdir -p "$dest"
"${sudo_cmd[@]}" install -m 644 "$header" "$dest/httplib.h"
echo "httplib.h from Debian's cpp-httplib source package in $dest"
