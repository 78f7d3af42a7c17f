#!/usr/bin/env bash
# Installs what is missing, builds and starts Pellox in the current directory (where it
# keeps config.ini, Pini.ini and textfile.txt). Without a display it starts under Xvfb.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
cd "$here"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" = "" ]; then
  echo "No display found: starting under Xvfb (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$root/build/app/pellox"
fi
exec "$root/build/app/pellox"
