#!/usr/bin/env bash
# Replays a fuzz target's seed corpus, then fuzzes it briefly in a scratch copy.
# usage: run-brief.sh TARGET SEED_DIR WORK_DIR [SECONDS]
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=${4:-${KF_FUZZ_SECONDS:-10}}
rm -rf "$work"
mkdir -p "$work/corpus"
if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/corpus/"; fi
cd "$work"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus
