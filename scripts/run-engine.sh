#!/usr/bin/env bash
# The engine demo (bash scripts/run.sh --engine): builds an optimised tree
# (build/run) with kestrun and the demo program it writes at build time
# (build/run/engine-demo/START.ZUL), and runs it in a window. Without a
# display (none named, or one kestrun cannot open) it runs the demo headless
# for a fixed number of frames with a scripted visit and writes the last
# frame as a PNG picture.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/run
source scripts/run-setup.sh
cmake --build "$build" --target kestrun engine_demo_data
kestrun="$build/bin/kestrun"
program="$build/engine-demo/START.ZUL"
drive_c="${XDG_DATA_HOME:-$HOME/.local/share}/kestrun/drive_c"

# Runs the demo headless; the argument says why.
headless() {
  local png="$PWD/$build/engine-demo-screen.png"
  local input="$PWD/$build/engine-demo-input.txt"
  # A short visit: the pointer moves about, S plays the chime, R shows the
  # room scene, the pointer (the red square) goes clear of every other part,
  # Q quits: the last frame shows every part.
  printf '%s\n' '10 move 100 100' '30 move 320 240' '50 key S' '70 key R' '90 move 360 240' '110 key Q' > "$input"
  echo "$1: running the engine demo headless for at most 120 frames."
  local status=0
  # an earlier run's picture must not pass for this one's
  rm -f "$png"
  KESTRUN_HEADLESS=1 KESTRUN_FRAMES=120 KESTRUN_INPUT="$input" KESTRUN_PNG="$png" "$kestrun" "$program" || status=$?
  if [[ -f "$png" ]]; then echo "The last frame: $png"; fi
  echo "Its log and data file: $drive_c/zul.log, $drive_c/KESTDEMO.DAT"
  exit $status
}

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  headless "No display (neither DISPLAY nor WAYLAND_DISPLAY is set)"
fi
echo "Starting $kestrun $program (S plays a chime; R shows the room, F hides it; Q quits)."
echo "Its settings and log: $drive_c/WINDOWS/QX.INI, $drive_c/zul.log"
# Without its window the demo has nothing to show: kestrun then says "no
# display" and ends, and the visit runs headless instead.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
KESTRUN_NEED_DISPLAY=1 "$kestrun" "$program" 2> >(tee "$log" >&2) || status=$?
# (what kestrun wrote may reach the log a moment after it ended)
for _ in $(seq 10); do
  [[ $status -eq 2 ]] || break
  grep -q "kestrun: no display" "$log" && break
  sleep 0.1
done
if [[ $status -eq 2 ]] && grep -q "kestrun: no display" "$log"; then
  headless "kestrun could not use the display ${DISPLAY:-${WAYLAND_DISPLAY:-}} (see its message above)"
fi
exit $status
