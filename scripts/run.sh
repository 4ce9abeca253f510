#!/usr/bin/env bash
# The main job: builds the module and its host program, installs them for
# this user (~/.local, or WANMETER_PREFIX), and meters this machine with the
# installed tray until Ctrl-C or SIGTERM. The data files lie beside the
# installed module, so the history survives a rebuild and a fresh clone.
# When the tray already runs as the user service, the service is restarted
# on the new build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${WANMETER_PREFIX:-$HOME/.local}"
bash scripts/deps.sh
cmake --preset run -B build -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build build
cmake --install build >/dev/null
data="$prefix/lib/wanmeter"
# Figures of a tray that ran in the build tree before, carried over once.
for file in netmonmbtoday.dat netmonmballday.dat wanmeter.toml; do
  if [ -f "build/bin/$file" ] && [ ! -e "$data/$file" ]; then
    cp -p "build/bin/$file" "$data/$file"
    echo "copied build/bin/$file to $data"
  fi
done
echo "installed into $prefix: the programs in $prefix/bin, the module and its data files in $data,"
echo "  the user unit in $prefix/share/systemd/user; uninstall with: cmake --build build --target uninstall"
case ":$PATH:" in
  *":$prefix/bin:"*) echo "$prefix/bin is on PATH: run wanmeter from any shell (wanmeter today, man wanmeter)" ;;
  *) echo "$prefix/bin is NOT on PATH: add it (export PATH=\"$prefix/bin:\$PATH\" in ~/.profile) or run $prefix/bin/wanmeter"
     echo "  (cron has its own PATH: name $prefix/bin/wanmeter in a crontab)" ;;
esac
if [ ! -e "$HOME/.config/systemd/user/wanmeter-tray.service" ]; then
  echo "to meter from every login: systemctl --user enable --now $prefix/share/systemd/user/wanmeter-tray.service"
fi
if command -v systemctl >/dev/null && systemctl --user is-active --quiet wanmeter-tray.service 2>/dev/null; then
  systemctl --user restart wanmeter-tray.service
  echo "the tray runs as the user service and was restarted on this build;"
  echo "follow it with: journalctl --user -f -u wanmeter-tray.service"
  exit 0
fi
echo "starting the tray now; Ctrl-C stops it"
exec "$prefix/bin/wanmeter" tray
