#!/usr/bin/env bash
# Installs what is missing, checks the layout of every C++ file, builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer (clang, so
# that the fuzz targets build too) and runs every test, each fuzz target
# briefly, and each benchmark once. Meanwhile builds everything again with
# GCC, optimised as scripts/bench.sh builds the benchmarks, warnings as
# errors, and then runs the unit tests again there, so that both compilers
# and both optimisation levels stay clean and the benchmark programs build as
# the benchmark command builds them. At the end (whether it passed or not) it
# prints how long each phase took and the slowest tests.
#   KF_BUILD_DIR        the clang build folder (build/test)
#   KF_GCC_BUILD_DIR    the GCC build folder (the clang one with "-gcc" added)
#   KF_FUZZ_SECONDS     seconds each fuzz target fuzzes (the processors
#                       available, at least 2 and at most 10)
#   KF_CCACHE           0 builds without the compiler cache even where
#                       ccache is installed
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KF_BUILD_DIR:-build/test}
gcc_build=${KF_GCC_BUILD_DIR:-$build-gcc}
jobs=$(nproc)
times=$(mktemp -d)
failed=0
gcc_pid=

now() { date +%s%N; }
# seconds since NANOSECONDS, to a tenth
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }'; }

# timed NAME COMMAND...: runs the command and notes its wall time as the
# phase NAME; answers the command's status.
timed() {
  local name=$1 start status=0
  shift
  start=$(now)
  "$@" || status=$?
  printf '%s\t%s\t%s\n' "$name" "$(since "$start")" "$status" >>"$times/phases"
  return "$status"
}

# The phases, as they ended, and the 20 tests that took longest, from the
# JUnit files that each ctest run writes.
summary() {
  echo
  echo "== test.sh: $jobs processors; wall seconds of each phase"
  if [ -f "$times/phases" ]; then
    awk -F'\t' '{ printf "  %-34s %8.1f%s\n", $1, $2, ($3 == 0 ? "" : "  (failed: " $3 ")") }' "$times/phases"
  fi
  printf '  %-34s %8.1f\n' "whole run" "$(since "$script_start")"
  local junits=()
  for f in "$times"/junit-*.xml; do [ -f "$f" ] && junits+=("$f"); done
  if [ ${#junits[@]} -gt 0 ]; then
    echo "== each test phase's tests and their wall seconds added up"
    for f in "${junits[@]}"; do
      local phase=${f##*/junit-}
      sed -n 's/.*<testcase name="[^"]*".* time="\([0-9.e+-]*\)".*/\1/p' "$f" |
        awk -v phase="${phase%.xml}" '{ n++; s += $1 } END { printf "  %-34s %5d tests %9.1f s\n", phase, n, s }'
    done
    echo "== the 20 slowest tests (wall seconds each, with the phase it ran in)"
    for f in "${junits[@]}"; do
      local phase=${f##*/junit-}
      phase=${phase%.xml}
      sed -n 's/.*<testcase name="\([^"]*\)".* time="\([0-9.e+-]*\)".*/\2\t\1/p' "$f" |
        awk -F'\t' -v phase="$phase" '{ printf "%.2f\t%s\t%s\n", $1, phase, $2 }'
    done | sort -t$'\t' -k1,1 -g -r |
      awk -F'\t' 'NR <= 20 { printf "  %8.2f  %-10s %s\n", $1, $2, $3 }'
  fi
}

# The last lines: every test phase's tests together, in the words of
# ctest's own closing line (from each run's), so that a reader of the log's
# end finds the outcome where it always was; a failed run says so last.
closing() {
  local status=$1 f line passed total=0 failed_tests=0
  for f in "$times"/ctest-*.log; do
    [ -f "$f" ] || continue
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$f" | tail -n 1)
    [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]] || continue
    failed_tests=$((failed_tests + BASH_REMATCH[1]))
    total=$((total + BASH_REMATCH[2]))
  done
  if [ "$total" -gt 0 ]; then
    passed=$(((total - failed_tests) * 100 / total))
    if [ "$failed_tests" -eq 0 ]; then passed=100; fi
    echo "== every test phase together"
    echo "${passed}% tests passed, ${failed_tests} tests failed out of ${total}"
  fi
  if [ "$status" -ne 0 ]; then echo "test.sh: failed (exit status $status)"; fi
}

finish() {
  local status=$?
  # what is printed here decides nothing: a step of it that fails (a pipe
  # closed early, a phase without ctest's closing line) must neither cut
  # the report short nor change the run's status
  set +e +o pipefail
  if [ -n "$gcc_pid" ]; then kill -- -"$gcc_pid" 2>/dev/null || true; fi
  summary
  closing "$status"
  rm -rf "$times"
  exit "$status"
}
script_start=$(now)
trap finish EXIT

timed install bash scripts/install-deps.sh
timed "format check" bash scripts/check-format.sh

# With ccache installed (scripts/install-deps.sh installs it), a later run
# compiles only what changed, in any clone on the machine: paths are taken
# relative to the clone. The cache is ccache's own (~/.cache/ccache, or as
# its settings say), allowed 16 GB unless they say otherwise.
launcher=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
if [ "${KF_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  if [ -z "${CCACHE_MAXSIZE:-}" ] && ccache -p 2>/dev/null | grep -q '^(default) max_size'; then
    export CCACHE_MAXSIZE=16G
  fi
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

timed "clang configure" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DKF_SANITIZE=ON -DKF_FUZZ=ON -DKF_WERROR=ON -DKF_BENCH=ON
timed "clang build" cmake --build "$build" -j "$jobs"

# The second compiler builds while the first one's tests run (most tests
# wait more than they compute), at a lower priority so that the tests keep
# the processor they ask for. No sanitizers or fuzz targets; optimised as
# scripts/bench.sh builds the benchmarks (the one build of a release's
# objects: what an object needs from other libraries can depend on the
# optimisation, see cmake/Project.cmake's link check), with the tests, whose
# unit run then proves the optimised objects as well as the second compiler.
# Its output goes to a log, shown if it fails.
mkdir -p "$gcc_build"
gcc_log=$gcc_build/build.log
set -m
(
  timed "GCC build (beside the tests)" bash -c '
    build=$1 jobs=$2
    shift 2
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ "$@" \
      -DKF_SANITIZE=OFF -DKF_FUZZ=OFF -DKF_WERROR=ON -DKF_BENCH=ON -DKF_TESTS=ON &&
      nice -n 10 cmake --build "$build" -j "$jobs"' gcc-build "$gcc_build" "$jobs" "${launcher[@]}"
) >"$gcc_log" 2>&1 &
gcc_pid=$!
set +m

# intercept_tls_get_addr=0: clang 14's leak checker can record a garbage
# range for a loaded library's thread-local block and crash on it while
# scanning at exit (seen with the sound libraries, depending on the memory
# layout); without the record it scans static TLS only, which can only make
# it report more, never less.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/cmake/lsan.supp:print_suppressions=0}
# Fuzzing is brief and scales with the processors: the fuzz phase's wall
# time stays about the same on any machine.
fuzz_seconds=$((jobs < 2 ? 2 : (jobs > 10 ? 10 : jobs)))
export KF_FUZZ_SECONDS=${KF_FUZZ_SECONDS:-$fuzz_seconds}

# ctest_phase NAME BUILD LABEL-OPTIONS...: one label's tests, timed, with
# their times kept for the summary; a failure (or a phase that finds no
# tests) is noted and the next phase still runs.
ctest_phase() {
  local name=$1 dir=$2
  shift 2
  timed "$name" logged "$times/ctest-${name// /-}.log" ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
    --no-tests=error \
    --output-junit "$times/junit-${name// /-}.xml" "$@" || failed=1
}

# logged FILE COMMAND...: the command's output shown and kept in FILE;
# answers the command's status.
logged() {
  local log=$1
  shift
  "$@" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

# The unit run notes which cases take a collection step of the engine's
# pool (or run a program of their own); the stress copies of the others,
# which the switch cannot change, are left out of the stress phase
# (cmake/StepRecord.cmake).
rm -rf "$build/step-record"
ctest_phase "unit" "$build" -L '^unit$'
ctest_phase "stress" "$build" -L '^stress$' -LE '^(fuzz|bench|unstepped)$'
ctest_phase "bench" "$build" -L '^bench$'
ctest_phase "fuzz" "$build" -L '^fuzz$'

gcc_status=0
wait "$gcc_pid" || gcc_status=$?
gcc_pid=
if [ "$gcc_status" -ne 0 ]; then
  cat "$gcc_log"
  echo "test.sh: the GCC build failed" >&2
  exit 1
fi
tail -n 1 "$gcc_log"
# The unit tests prove the second compiler; the stress copies test the
# pool's collector, which the sanitized build already checks.
ctest_phase "GCC unit" "$gcc_build" -L '^unit$'

if [ "$failed" -ne 0 ]; then
  echo "test.sh: tests failed (see above)" >&2
  exit 1
fi
