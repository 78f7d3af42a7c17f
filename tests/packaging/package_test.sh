#!/usr/bin/env bash
# Builds the Debian package from a built tree, unpacks it into a scratch root as dpkg would
# install it, and runs the installed program there. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log"
  exit 1
}
deb="$(ls "$scratch"/out/pellox_*.deb)"
echo "package: $(basename "$deb")"

# The control data: name, version, and the shared libraries found for the program.
info="$(dpkg-deb -f "$deb" Package Version Depends)"
echo "$info"
grep -q '^Package: pellox$' <<<"$info"
grep -q 'libqt6widgets6' <<<"$info"
grep -q 'libqt6serialport6' <<<"$info"

# Installed into a scratch root: the program, its desktop entry, icon and licence.
dpkg -x "$deb" "$scratch/root"
for f in usr/bin/pellox usr/share/applications/pellox.desktop \
         usr/share/icons/hicolor/scalable/apps/pellox.svg usr/share/doc/pellox/copyright; do
  [ -e "$scratch/root/$f" ] || { echo "missing in the package: $f"; exit 1; }
done
grep -q '^Exec=pellox$' "$scratch/root/usr/share/applications/pellox.desktop"
grep -q '^MIT License' "$scratch/root/usr/share/doc/pellox/copyright"

# The installed programs answer --version and --help without a display.
version="$(env -u DISPLAY -u WAYLAND_DISPLAY "$scratch/root/usr/bin/pellox" --version)"
echo "$version"
[[ "$version" =~ ^pellox\ [0-9]+\.[0-9]+\.[0-9]+$ ]]
"$scratch/root/usr/bin/pellox" --help | grep -q -- '--version'
for tool in "$scratch"/root/usr/bin/*; do
  name="$(basename "$tool")"
  "$tool" --help >/dev/null || { echo "$name --help failed"; exit 1; }
  [[ "$("$tool" --version)" =~ ^$name\ [0-9] ]] || { echo "$name --version failed"; exit 1; }
done
echo "installed and ran: ok"
