#!/usr/bin/env bash
# Builds an optimised tree and runs every benchmark with its anchors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKF_TESTS=OFF -DKF_BENCH=ON
cmake --build "$build"
for b in "$build"/bin/bench_*; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
