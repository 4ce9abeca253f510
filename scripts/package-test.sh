#!/usr/bin/env bash
# The package's test: builds the amd64 package (scripts/package.sh, which
# runs lintian), installs it into THIS machine with apt, runs the installed
# programs as a user of the package would, checks both units, then removes
# and purges it, checking what each keeps. It changes the machine, so it is
# run on purpose only: by hand, or by `.ci/run --package` on a throwaway CI
# machine. It refuses to run where wanmeter is installed already, and it
# removes the package, the user wanmeter (when it made it) and its own
# folders also when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "package-test.sh: must run as root (it installs the package)" >&2; exit 2; }
if dpkg-query -W -f='${Status}' wanmeter 2>/dev/null | grep -q "ok installed"; then
  echo "package-test.sh: wanmeter is installed on this machine already; not touching it" >&2
  exit 2
fi

bash scripts/package.sh --arch amd64
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb="$PWD/build-package/wanmeter_${version}_amd64.deb"

had_user=no
getent passwd wanmeter >/dev/null && had_user=yes
had_state=no
[ -e /var/lib/wanmeter ] && had_state=yes
home=$(mktemp -d /tmp/wanmeter-package-home.XXXXXX)
cleanup() {
  dpkg --purge wanmeter >/dev/null 2>&1 || true
  [ "$had_user" = yes ] || { userdel wanmeter 2>/dev/null || true; groupdel wanmeter 2>/dev/null || true; }
  [ "$had_state" = yes ] || rm -rf /var/lib/wanmeter
  rm -rf "$home"
}
trap cleanup EXIT

fail() { echo "package-test.sh: FAILED: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

echo "== install"
apt-get install -y -qq "$deb" >/dev/null
[ "$(command -v wanmeter)" = /usr/bin/wanmeter ] || fail "wanmeter is not /usr/bin/wanmeter on PATH"
[ "$(wanmeter --version)" = "wanmeter $version" ] || fail "wanmeter --version says $(wanmeter --version)"
getent passwd wanmeter >/dev/null || fail "the system user wanmeter was not made"
[ -z "$(find /etc/systemd -name 'wanmeter*' 2>/dev/null)" ] || fail "a unit was enabled by the install"

echo "== a user's data: the state and config folders, and a source install's data moved there once"
mkdir -p "$home/.local/lib/wanmeter"
echo old-history >"$home/.local/lib/wanmeter/netmonmballday.dat"
echo "[plan]" >"$home/.local/lib/wanmeter/wanmeter.toml"
out=$(env -i PATH=/usr/bin:/bin HOME="$home" wanmeter interfaces 2>&1) || fail "wanmeter interfaces: $out"
echo "$out" | grep -q "settings: $home/.config/wanmeter/wanmeter.toml" || fail "interfaces reads no settings from the config folder: $out"
echo "$out" | grep -q "moved $home/.local/lib/wanmeter/netmonmballday.dat" || fail "the move was not said: $out"
[ "$(cat "$home/.local/state/wanmeter/netmonmballday.dat")" = old-history ] || fail "the history was not moved"
[ ! -e "$home/.local/lib/wanmeter/netmonmballday.dat" ] || fail "the history was doubled"
rm "$home/.local/state/wanmeter/netmonmballday.dat"  # no data file, only a marker
# The installed tray and its module keep to the user's state folder: the
# tray's lock, and the module's named objects where the user has no runtime
# folder (a machine without one, as CI's root).
env -i PATH=/usr/bin:/bin HOME="$home" timeout -s TERM 3 wanmeter tray --quiet >/dev/null 2>&1 || true
[ -f "$home/.local/state/wanmeter/wanmeter-tray.lock" ] || fail "the tray kept no lock in $home/.local/state/wanmeter"
if [ ! -d "/run/user/$(id -u)" ]; then
  [ -d "$home/.local/state/wanmeter/named-objects" ] || fail "the module kept its named objects elsewhere"
fi
env -i PATH=/usr/bin:/bin HOME="$home" wanmeter today >/dev/null || fail "wanmeter today fails"

echo "== the system service's command, as its user, on its folders"
install -d -o wanmeter -g wanmeter -m 0750 /var/lib/wanmeter
service_env=(env -i PATH=/usr/bin:/bin WANMETER_DATA_DIR=/var/lib/wanmeter WANMETER_CONFIG_DIR=/etc/wanmeter)
runuser -u wanmeter -- "${service_env[@]}" timeout -s TERM 3 /usr/bin/wanmeter tray --quiet >/dev/null 2>&1 || true
[ -f /var/lib/wanmeter/wanmeter-tray.lock ] || fail "the service's tray kept no lock in /var/lib/wanmeter"
out=$(runuser -u wanmeter -- "${service_env[@]}" wanmeter interfaces 2>&1) || fail "the service's interfaces: $out"
echo "$out" | grep -q "settings: /etc/wanmeter/wanmeter.toml" || fail "the service reads no /etc/wanmeter: $out"

echo "== the units"
for unit in /lib/systemd/system/wanmeter.service /usr/lib/systemd/user/wanmeter-tray.service; do
  systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify $unit"
done
systemd-analyze security --offline=true /lib/systemd/system/wanmeter.service | tail -1

echo "== remove keeps the data, purge removes the service's alone"
echo figures >/var/lib/wanmeter/netmonmbtoday.dat
echo figures >"$home/.local/state/wanmeter/netmonmbtoday.dat"
apt-get remove -y -qq wanmeter >/dev/null
[ ! -e /usr/bin/wanmeter ] || fail "remove left /usr/bin/wanmeter"
[ -f /var/lib/wanmeter/netmonmbtoday.dat ] || fail "remove took the service's figures"
[ -f /etc/wanmeter/wanmeter.toml ] || fail "remove took the conffile"
apt-get purge -y -qq wanmeter >/dev/null
[ ! -e /var/lib/wanmeter ] || fail "purge left /var/lib/wanmeter"
[ ! -e /etc/wanmeter ] || fail "purge left /etc/wanmeter"
[ -f "$home/.local/state/wanmeter/netmonmbtoday.dat" ] || fail "purge took a user's figures"
echo "package-test.sh: passed"
