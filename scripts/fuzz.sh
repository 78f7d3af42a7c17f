#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into ./build-fuzz and runs each one for a given
# time, starting from its checked-in corpus (fuzz/corpus/<harness>). New inputs go to
# build-fuzz/corpus/<harness>, findings (the input that broke it) to
# build-fuzz/findings/<harness>/. Ends with one line per harness: inputs executed, result.
set -euo pipefail
ALL=(lidar_decoder motor_link config_ini pini control_cycle recording)
usage() {
  cat <<USAGE
Usage: scripts/fuzz.sh [--time SECONDS] [--jobs J] [--seed N] [--nice] [HARNESS...]
Runs every harness (or those named) for SECONDS each (default 60).
Harnesses: ${ALL[*]}
  --time SECONDS   how long each harness runs (CI: 60; the long run: 3600)
  --jobs J         run J harnesses at once (default 1)
  --seed N         libFuzzer's random seed, for a repeatable run (default: a new one each run)
  --nice           run the harnesses at the lowest CPU priority (idle class), for a long
                   run beside other work
  --help           this text
A harness that finds something stops at once; the exit status is then 1.
USAGE
}
seconds=60
unit_timeout=10
jobs=1
seed=""
nice_cmd=()
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --time)
      [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] || { echo "fuzz.sh: --time needs a whole number of seconds" >&2; exit 2; }
      seconds="$2"; shift 2 ;;
    --jobs)
      [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] || { echo "fuzz.sh: --jobs needs a whole number above 0" >&2; exit 2; }
      jobs="$2"; shift 2 ;;
    --seed)
      [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] || { echo "fuzz.sh: --seed needs a whole number above 0" >&2; exit 2; }
      seed="$2"; shift 2 ;;
    --nice)
      # The idle scheduling class yields the CPU at once to any other task; nice alone does not.
      nice_cmd=(nice -n 19)
      command -v chrt >/dev/null && nice_cmd=(chrt --idle 0 nice -n 19)
      # libFuzzer's time limit per input is wall-clock time: a harness in the idle class may
      # wait for a CPU for seconds while other work runs, which is no hang of ours.
      unit_timeout=120
      shift ;;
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
# One harness: runs it, then writes its summary line to build-fuzz/<harness>.result.
run_one() {
  local h="$1" work="build-fuzz/corpus/$1" findings="build-fuzz/findings/$1" log="build-fuzz/$1.log"
  mkdir -p "$work" "$findings"
  echo "== $h: $seconds s" >&2
  local rc=0
  "${nice_cmd[@]}" "build-fuzz/fuzz/${h}_fuzz" "$work" "fuzz/corpus/$h" -max_total_time="$seconds" \
    -max_len="$(max_len "$h")" -timeout="$unit_timeout" -rss_limit_mb=2048 -print_final_stats=1 \
    ${seed:+-seed="$seed"} -artifact_prefix="$findings/" >"$log" 2>&1 || rc=$?
  local runs result
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $rc -eq 0 ]; then
    result="nothing found"
  else
    result="FOUND: $(grep -m1 -E 'Invariant broken|ERROR: |runtime error|timeout|out-of-memory' "$log" || echo "exit $rc"); input in $findings/, log $log"
  fi
  printf '%-14s %12s inputs in %5s s  %s\n' "$h" "${runs:-?}" "$seconds" "$result" >"build-fuzz/$h.result"
  return $rc
}
status=0
running=0
for h in "${harnesses[@]}"; do
  rm -f "build-fuzz/$h.result"
  run_one "$h" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
for h in "${harnesses[@]}"; do cat "build-fuzz/$h.result"; done
exit $status
