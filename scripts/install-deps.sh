#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Safe to run again: only missing packages are fetched.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-websockets-dev
  libgl-dev libeigen3-dev
  nlohmann-json3-dev libcli11-dev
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

# The published MCAP reader and the viewer's published JSON schemas (with the validator ajv)
# that two tests read recordings with (tests/tools/mcap_check): node from Debian when none is
# installed, the packages from the npm registry. Without them those tests skip the check and
# say why; nothing else depends on them (record/foxglove_schemas.h is generated from the
# schemas package by scripts/gen_foxglove_schemas.js and committed).
mcap_check="$(cd "$(dirname "$0")/.." && pwd)/tests/tools/mcap_check"
if ! command -v node >/dev/null 2>&1 && ! command -v nodejs >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm ||
    echo "install-deps: nodejs/npm not installed; the MCAP reader test will be skipped" >&2
fi
npm_missing=0
for pkg in @mcap/core @foxglove/schemas ajv; do
  [ -f "$mcap_check/node_modules/$pkg/package.json" ] || npm_missing=1
done
if command -v npm >/dev/null 2>&1 && [ "$npm_missing" -eq 1 ]; then
  (cd "$mcap_check" && timeout 300 npm install --no-audit --no-fund --loglevel=error) ||
    echo "install-deps: npm could not install @mcap/core, @foxglove/schemas and ajv; the MCAP reader and schema checks will be skipped" >&2
fi
# The published client of the viewer's WebSocket protocol (@foxglove/ws-protocol over ws) with
# the schemas and ajv, that the live view's tests connect with (tests/tools/live_check).
live_check="$(cd "$(dirname "$0")/.." && pwd)/tests/tools/live_check"
npm_missing=0
for pkg in @foxglove/ws-protocol ws @foxglove/schemas ajv; do
  [ -f "$live_check/node_modules/$pkg/package.json" ] || npm_missing=1
done
if command -v npm >/dev/null 2>&1 && [ "$npm_missing" -eq 1 ]; then
  (cd "$live_check" && timeout 300 npm install --no-audit --no-fund --loglevel=error) ||
    echo "install-deps: npm could not install @foxglove/ws-protocol, ws, @foxglove/schemas and ajv; the live view's client tests will be skipped" >&2
fi
