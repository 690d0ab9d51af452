#!/usr/bin/env bash
# Runs scripts/test.sh with stand-ins for its tools (cmake, ctest and the
# install and format scripts) and checks its outcome when each step fails in
# turn: every failure ends the run with a non-zero status, a passing run with
# 0, and the last lines are the phases' tests together in ctest's words
# (and, on a failure, a line saying so).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/bin"
cp "$here/scripts/test.sh" "$work/repo/scripts/"
cat >"$work/repo/scripts/install-deps.sh" <<'EOF'
[ "${FAIL_AT:-}" != install ] || exit 3
EOF
cat >"$work/repo/scripts/check-format.sh" <<'EOF'
[ "${FAIL_AT:-}" != format ] || exit 4
EOF
cat >"$work/bin/nproc" <<'EOF'
#!/bin/sh
echo 2
EOF
cat >"$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
case "$*" in
  *CXX_COMPILER=clang++*) [ "${FAIL_AT:-}" != "clang configure" ] || exit 5 ;;
  *CXX_COMPILER=g++*) [ "${FAIL_AT:-}" != "GCC configure" ] || exit 6 ;;
  *--build*gcc*) [ "${FAIL_AT:-}" != "GCC build" ] || exit 7 ;;
  *--build*) [ "${FAIL_AT:-}" != "clang build" ] || exit 8 ;;
esac
echo "[1/1] done"
EOF
# A ctest that lists many tests (more than a pipe holds) in its JUnit file.
cat >"$work/bin/ctest" <<'EOF'
#!/usr/bin/env bash
junit=
while [ $# -gt 0 ]; do
  if [ "$1" = --output-junit ]; then junit=$2; shift; fi
  shift
done
phase=$(basename "$junit" .xml)
phase=${phase#junit-}
fail=0
[ "${FAIL_AT:-}" != "$phase" ] || fail=1
{
  echo "<testsuite tests=\"3000\" failures=\"$fail\">"
  for i in $(seq 1 3000); do
    echo "<testcase name=\"$phase.case$i\" classname=\"$phase.case$i\" time=\"0.$i\" status=\"run\">"
  done
  echo "</testsuite>"
} >"$junit"
echo "$((100 - fail))% tests passed, $fail tests failed out of 3000"
echo
echo "Total Test time (real) =   1.00 sec"
exit $((fail * 8))
EOF
chmod +x "$work/bin/"*
problems=0
for step in "" install format "clang configure" "clang build" "GCC configure" "GCC build" unit stress bench fuzz GCC-unit; do
  status=0
  (cd "$work/repo" && FAIL_AT=$step PATH="$work/bin:$PATH" bash scripts/test.sh) >"$work/out" 2>&1 || status=$?
  last=$(tail -n 1 "$work/out")
  if [ -z "$step" ]; then
    want_last="100% tests passed, 0 tests failed out of 15000"
    [ "$status" -eq 0 ] && [ "$last" = "$want_last" ] && continue
  else
    [ "$status" -ne 0 ] && [ "$last" = "test.sh: failed (exit status $status)" ] && continue
  fi
  echo "failing ${step:-nothing}: status $status, last line: $last"
  problems=1
done
# a failed test phase is counted among the tests together
(cd "$work/repo" && FAIL_AT=stress PATH="$work/bin:$PATH" bash scripts/test.sh) >"$work/out" 2>&1 || true
if ! tail -n 2 "$work/out" | grep -qx "99% tests passed, 1 tests failed out of 15000"; then
  echo "a failed stress test is not in the closing line: $(tail -n 2 "$work/out" | head -n 1)"
  problems=1
fi
exit "$problems"
