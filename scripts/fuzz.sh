#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into ./build-fuzz and runs each one for a given
# time, starting from its checked-in corpus (fuzz/corpus/<harness>). New inputs go to
# build-fuzz/corpus/<harness>, findings (the input that broke it) to
# build-fuzz/findings/<harness>/. Ends with one line per harness: inputs executed, result.
set -euo pipefail
ALL=(lidar_decoder motor_link config_ini pini control_cycle recording)
usage() {
  cat <<USAGE
Usage: scripts/fuzz.sh [--time SECONDS] [HARNESS...]
Runs every harness (or those named) for SECONDS each (default 60).
Harnesses: ${ALL[*]}
  --time SECONDS   how long each harness runs (CI: 60; the long run: 3600)
  --help           this text
A harness that finds something stops at once; the exit status is then 1.
USAGE
}
seconds=60
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --time)
      [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] || { echo "fuzz.sh: --time needs a whole number of seconds" >&2; exit 2; }
      seconds="$2"; shift 2 ;;
    -*) echo "fuzz.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *)
      [[ " ${ALL[*]} " == *" $1 "* ]] || { echo "fuzz.sh: no harness named $1 (see --help)" >&2; exit 2; }
      harnesses+=("$1"); shift ;;
  esac
done
[ ${#harnesses[@]} -gt 0 ] || harnesses=("${ALL[@]}")

cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${launcher[@]}" -DPELLOX_BUILD_FUZZ=ON -DPELLOX_BUILD_TESTS=OFF -DPELLOX_BUILD_BENCH=OFF >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=("${h}_fuzz"); done
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

# Longest input per harness: a scanner stream long enough for a full 4096-sample revolution.
max_len() { case "$1" in lidar_decoder | recording) echo 20000 ;; *) echo 8192 ;; esac; }
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
status=0
summary=()
for h in "${harnesses[@]}"; do
  work="build-fuzz/corpus/$h"
  findings="build-fuzz/findings/$h"
  log="build-fuzz/$h.log"
  mkdir -p "$work" "$findings"
  echo "== $h: $seconds s" >&2
  set +e
  "build-fuzz/fuzz/${h}_fuzz" "$work" "fuzz/corpus/$h" -max_total_time="$seconds" \
    -max_len="$(max_len "$h")" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $rc -eq 0 ]; then
    result="nothing found"
  else
    result="FOUND: $(grep -m1 -E 'Invariant broken|ERROR: |runtime error|timeout|out-of-memory' "$log" || echo "exit $rc"); input in $findings/, log $log"
    status=1
  fi
  summary+=("$(printf '%-14s %12s inputs in %5s s  %s' "$h" "${runs:-?}" "$seconds" "$result")")
done
printf '%s\n' "${summary[@]}"
exit $status
