#!/usr/bin/env bash
# Replays a fuzz target's seed corpus, then fuzzes it briefly in a scratch copy.
# usage: run-brief.sh TARGET SEED_DIR WORK_DIR [SECONDS]
# The test run uses a fixed seed and a bounded number of runs, so it explores
# the same inputs every time; scripts/fuzz.sh sets KF_FUZZ_SEED=0 (random) and
# KF_FUZZ_RUNS=-1 (unbounded) for real fuzzing. The last line says how many
# inputs ran and how many a second. A brief run leaves out libFuzzer's
# entropic schedule (KF_FUZZ_ENTROPIC=1 keeps it, as scripts/fuzz.sh does):
# in a few seconds it has too little to choose from to pay for itself, and
# on the engine's program targets, whose every input reaches thousands of
# features, it takes about a third of the time.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=${4:-${KF_FUZZ_SECONDS:-10}}
rm -rf "$work"
mkdir -p "$work/corpus"
if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/corpus/"; fi
cd "$work"
status=0
"$target" -seed="${KF_FUZZ_SEED:-1}" -runs="${KF_FUZZ_RUNS:-20000}" \
  -max_total_time="$seconds" -timeout="${KF_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
  -entropic="${KF_FUZZ_ENTROPIC:-0}" \
  -print_final_stats=1 corpus 2>&1 | tee fuzz.log || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' fuzz.log | tail -n 1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' fuzz.log | tail -n 1)
stress=
if [ "${KESTRUN_COLLECT_EVERY_STEP:-}" = 1 ]; then stress=", collecting at every step"; fi
echo "run-brief: $(basename "$target"): ${runs:-?} inputs, ${rate:-?} a second${stress}"
exit "$status"
