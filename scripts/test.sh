#!/usr/bin/env bash
# Installs what is missing, checks the layout of every C++ file, builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer (clang, so
# that the fuzz targets build too) and runs every test, each fuzz target
# briefly, and each benchmark once. Meanwhile builds the product, the engine
# and their tests with GCC, warnings as errors, and then runs the unit tests
# again, so that both compilers stay clean.
#   KF_BUILD_DIR      the clang build folder (build/test)
#   KF_GCC_BUILD_DIR  the GCC build folder (the clang one with "-gcc" added)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh

build=${KF_BUILD_DIR:-build/test}
gcc_build=${KF_GCC_BUILD_DIR:-$build-gcc}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKF_SANITIZE=ON -DKF_FUZZ=ON -DKF_WERROR=ON -DKF_BENCH=ON
cmake --build "$build" -j "$jobs"

# The second compiler builds while the first one's tests run (most tests
# wait more than they compute), at a lower priority so that the tests keep
# the processor they ask for. No sanitizers, fuzz targets or benchmarks,
# neither optimisation nor debug information, to keep its build short (GCC
# 12's optimiser also warns of string overruns that are not there). Its
# output goes to a log, shown if it fails.
mkdir -p "$gcc_build"
gcc_log=$gcc_build/build.log
set -m
(
  cmake -S . -B "$gcc_build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g0" -DCMAKE_C_FLAGS_DEBUG="-O0 -g0" \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DKF_SANITIZE=OFF -DKF_FUZZ=OFF -DKF_WERROR=ON -DKF_BENCH=OFF &&
    nice -n 10 cmake --build "$gcc_build" -j "$jobs"
) >"$gcc_log" 2>&1 &
gcc_pid=$!
set +m
# The GCC build runs in its own process group; it ends with this script.
trap 'kill -- -"$gcc_pid" 2>/dev/null || true' EXIT

# intercept_tls_get_addr=0: clang 14's leak checker can record a garbage
# range for a loaded library's thread-local block and crash on it while
# scanning at exit (seen with the sound libraries, depending on the memory
# layout); without the record it scans static TLS only, which can only make
# it report more, never less.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/cmake/lsan.supp:print_suppressions=0}
ctest --test-dir "$build" --output-on-failure -j "$jobs"

if ! wait "$gcc_pid"; then
  cat "$gcc_log"
  echo "test.sh: the GCC build failed" >&2
  exit 1
fi
trap - EXIT
tail -n 1 "$gcc_log"
ctest --test-dir "$gcc_build" --output-on-failure -j "$jobs"
