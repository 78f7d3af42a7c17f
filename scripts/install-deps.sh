#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Safe to run again: only missing packages are fetched.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
  libgl-dev libeigen3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth
  dpkg-dev
  clang libclang-rt-14-dev locales
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A locale whose decimal separator is a comma: the number-text tests run under it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The published MCAP reader that one test reads recordings with (tests/tools/mcap_check):
# node from Debian when none is installed, the package from the npm registry. Without them
# that one test is skipped and says why; nothing else depends on them.
mcap_check="$(cd "$(dirname "$0")/.." && pwd)/tests/tools/mcap_check"
if ! command -v node >/dev/null 2>&1 && ! command -v nodejs >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm ||
    echo "install-deps: nodejs/npm not installed; the MCAP reader test will be skipped" >&2
fi
if command -v npm >/dev/null 2>&1 && [ ! -f "$mcap_check/node_modules/@mcap/core/package.json" ]; then
  (cd "$mcap_check" && timeout 300 npm install --no-audit --no-fund --loglevel=error) ||
    echo "install-deps: npm could not install @mcap/core; the MCAP reader test will be skipped" >&2
fi
