#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
build="${QN_BUILD_DIR:-$root/build-test}"
"$root/scripts/check_layers.sh"
"$root/scripts/check_guard_test.sh"
"$root/scripts/check_guard.sh"
jobs="${QN_JOBS:-$(nproc)}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=ON -DQN_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
# CI (and landings) also build the libFuzzer targets with clang, so that build cannot rot.
if [ -n "${CI:-}" ] || [ "${QN_FUZZ_BUILD:-0}" = 1 ]; then
  fuzz="${QN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_FUZZ=ON \
    -DQN_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$fuzz" -j "$jobs" --target fuzz_all >"$fuzz/build.log" 2>&1 || { tail -40 "$fuzz/build.log"; exit 1; }
fi
export QT_QPA_PLATFORM=offscreen
# Qt wants a runtime folder; a private one keeps the run from leaving one behind in /tmp.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
# Leaks fail the tests; scripts/lsan.supp lists what fontconfig keeps until the process ends.
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
# A test that hangs costs two minutes, not ten: the slowest test takes well under a minute here.
ctest --output-on-failure -j "$jobs" --timeout 120 "$@"
