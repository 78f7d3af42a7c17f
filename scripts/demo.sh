#!/usr/bin/env bash
# Try Pellox without a robot: builds if needed, starts the emulated motor board and scanner
# (pellox-devices) on two pseudo-terminals, then the window with both ports set to them and
# opened, in go-to-pose mode on the "Trajectory" page: one click on "Start/Stop Motion"
# runs the robot. Closing the window ends the emulators too, and so does ending this script
# in any way: Ctrl-C, kill, a closed terminal (the window is closed then too), even kill -9
# (the emulator is told by the system that its parent is gone: --parent-pid).
#
#   bash scripts/demo.sh [DIR] [-- pellox-devices options...]
#
# DIR (default ./pellox-demo) is the working directory: config.ini, Pini.ini, textfile.txt,
# the device links ttyBOARD and ttySCANNER, the emulator's true pose (truth.csv) and its
# output (devices.log). A DIR without config.ini gets one that matches the emulated robot; an
# existing one is kept (the emulator then follows its beacons and robot parameters), with
# the two port names pointed at the links and "Auto Open" ticked.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$PWD/pellox-demo"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then dir="$1"; shift; fi
[ "${1:-}" = "--" ] && shift
devices_args=("$@")

app="$root/build/app/pellox"
devices="$root/build/tools/devices/pellox-devices"
if [ ! -x "$app" ] || [ ! -x "$devices" ]; then
  bash "$root/scripts/build.sh"
fi

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
cd "$dir"

# Sets KEY=VALUE in section [Main] of config.ini (replacing the line or adding it).
set_key() {
  local key="$1" value="$2"
  if grep -q "^${key}=" config.ini; then
    sed -i "s|^${key}=.*|${key}=${value}|" config.ini
  else
    sed -i "/^\[Main\]/a ${key}=${value}" config.ini
  fi
}

if [ ! -f config.ini ]; then
  "$devices" --link-dir "$dir" --write-config config.ini "${devices_args[@]}"
else
  set_key EditSerialName_Text "$dir/ttySCANNER"
  set_key EditSerialMotorsName_Text "$dir/ttyBOARD"
  set_key CB_AutoOpen_Checked True
fi

devices_pid=""
app_pid=""
cleanup() {
  trap - EXIT INT TERM HUP
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$devices_pid" ] && kill "$devices_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP
"$devices" --parent-pid $$ --config config.ini --link-dir "$dir" --truth truth.csv \
  "${devices_args[@]}" >devices.log 2>&1 &
devices_pid=$!
# The window opens the links at start: wait until both exist.
for _ in $(seq 100); do
  [ -e ttyBOARD ] && [ -e ttySCANNER ] && break
  if ! kill -0 "$devices_pid" 2>/dev/null; then
    cat devices.log >&2
    exit 1
  fi
  sleep 0.05
done
echo "Emulated devices: $dir/ttyBOARD (board), $dir/ttySCANNER (scanner); log in devices.log."
echo "Click \"Start/Stop Motion\" on the Trajectory page to run the go-to-pose."

# The window runs in the background and the script waits for it, so that a signal to the
# script is handled at once (bash defers traps while a foreground program runs).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" = "" ]; then
  echo "No display found: starting under Xvfb (xvfb-run)." >&2
  xvfb-run -a -s "-screen 0 1280x800x24" "$app" &
else
  "$app" &
fi
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
