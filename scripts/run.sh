#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it, optionally with an image file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" --run
build="${QN_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target lorvantica
exec "$build/app/lorvantica" "$@"
