#!/usr/bin/env bash
# Longer fuzzing runs: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}; shift || true
bash scripts/install-deps.sh
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKF_SANITIZE=ON -DKF_FUZZ=ON -DKF_TESTS=OFF -DKF_BENCH=OFF
cmake --build "$build"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/bin/fuzz_*; do targets+=("$(basename "$t")"); done
fi
for t in "${targets[@]}"; do
  corpus=$(find fuzz -path "*/corpus/${t#fuzz_}" -type d | head -n 1)
  KF_FUZZ_SEED=0 KF_FUZZ_RUNS=-1 KF_FUZZ_ENTROPIC=1 bash fuzz/run-brief.sh "$PWD/$build/bin/$t" "$corpus" "$build/fuzz-work/$t" "$seconds"
done
