#!/usr/bin/env bash
# Runs the scanner tests over and over, many at once, each run bounded by a time limit, and counts
# the runs that passed, failed and hung. A run is one test program with its scanner tests.
#   scripts/stress-scanner.sh BUILD_FOLDER [RUNS=500] [AT_ONCE=16] [LIMIT_SECONDS=120]
# QN_STRESS_TESTS picks other tests: "program:gtest-filter" pairs separated by spaces.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_FOLDER [RUNS] [AT_ONCE] [LIMIT_SECONDS]}" && pwd)"
runs="${2:-500}"
atOnce="${3:-16}"
limit="${4:-120}"
tests="${QN_STRESS_TESTS:-qn_tests_platform:Scanner.* qn_tests_shell:Dispatcher.AcquireImage*:TuningWizard.Scanner*:ScanSettings*:ScanProgress*}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

status=0
for entry in $tests; do
  program="${entry%%:*}"
  filter="${entry#*:}"
  binary="$build/tests/$program"
  [ -x "$binary" ] || { echo "$program: not built in $build"; status=1; continue; }
  mkdir -p "$work/$program"
  # Each run writes its exit code; 124 (or 137 after the kill) is a run that hung.
  seq "$runs" | xargs -P "$atOnce" -I{} sh -c \
    'timeout -k 10 "$0" "$1" --gtest_filter="$2" >"$3/{}.log" 2>&1; echo $? >"$3/{}.rc"' \
    "$limit" "$binary" "$filter" "$work/$program"
  passed=0 failed=0 hung=0
  for rc in "$work/$program"/*.rc; do
    case "$(cat "$rc")" in
      0) passed=$((passed + 1)) ;;
      124|137) hung=$((hung + 1)); cp "${rc%.rc}.log" "$work/hung.log" ;;
      *) failed=$((failed + 1)); cp "${rc%.rc}.log" "$work/failed.log" ;;
    esac
  done
  echo "$program ($filter): $runs runs, $atOnce at once: $passed passed, $failed failed, $hung hung"
  for kind in failed hung; do
    if [ -f "$work/$kind.log" ]; then
      echo "--- the last $kind run:"
      tail -30 "$work/$kind.log"
      rm -f "$work/$kind.log"
    fi
  done
  [ $((failed + hung)) -eq 0 ] || status=1
done
exit $status
