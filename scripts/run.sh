#!/usr/bin/env bash
# Installs what is missing, builds an optimised tree (build/run), writes the
# demo product (build/run/demo/book.ini) and starts it in a window through the
# launcher vantrel (whose settings, build/run/bin/vantrel.INI, name dabblix and
# the demo). Without a display it runs the demo headless for a fixed number of
# frames and writes what was presented as a PNG picture. A book given on the
# command line is started with dabblix directly.
#   bash scripts/run.sh [path/to/book.ini]
# The engine demo instead: builds kestrun and its demo program
# (build/run/engine-demo) and runs it in a window, or headless without a
# display (a fixed number of frames, scripted input, the last frame as PNG).
#   bash scripts/run.sh --engine
set -euo pipefail
# A book named relative to the folder the script was started from.
book=${1:-}
if [[ -n "$book" && "$book" != "--engine" ]]; then
  book=$(realpath -m -- "$book")
fi
cd "$(dirname "$0")/.."
if [[ "$book" == "--engine" ]]; then
  exec bash scripts/run-engine.sh
fi
build=build/run
source scripts/run-setup.sh
# Everything of the product: the programs, every plug-in the demo names and
# the demo data (tests, benchmarks and fuzz targets are off in this tree).
cmake --build "$build"
dabblix="$build/bin/dabblix"
vantrel="$build/bin/vantrel"

# The demo through its launcher, or the book given with dabblix itself.
start() {
  if [[ -z "$book" ]]; then "$vantrel"; else "$dabblix" "$book"; fi
}

# Runs the demo headless; the argument says why.
headless() {
  local why=$1
  local png="$PWD/$build/demo-screen.png"
  local input="$PWD/$build/demo-input.txt"
  # A short visit: the pointer moves, the button is clicked, E saves the screen
  # and I reads it back.
  printf '%s\n' '20 move 100 120' '30 move 150 150' '40 click 30 30' '45 move 150 150' '80 key E' \
    '100 move 260 200' '120 key I' > "$input"
  echo "$why: running the demo headless for 200 passes (about 40 frames)."
  # an earlier run's picture must not pass for this one's
  rm -f "$png"
  # The launcher is told the desktop it would otherwise ask the display for.
  DABBLIX_HEADLESS=1 DABBLIX_IDLE_PASSES=200 DABBLIX_INPUT="$input" DABBLIX_PNG="$png" \
    VANTREL_DESKTOP=1024x768x32 start
  if [[ -f "$png" ]]; then echo "What was presented last: $png"; fi
  echo "Saved work (key E): ${XDG_DATA_HOME:-$HOME/.local/share}/crayvonne/drive_c/Crayvonne/Saves/SHOT.BMP"
}

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  headless "No display (neither DISPLAY nor WAYLAND_DISPLAY is set)"
  exit 0
fi
if [[ -n "$book" ]]; then started="$dabblix $book"; else started=$vantrel; fi
echo "Starting $started (pointer: the red square follows; click the green block; E saves, I loads; Alt+F4 or the window's close button ends it, also in full screen)."
# dabblix may be started by the launcher, which reports how it ended: the
# complaint is looked for in what both wrote.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
start 2> >(tee "$log" >&2) || status=$?
for _ in $(seq 10); do
  grep -q -e "dabblix: no display" -e "ended with exit code" "$log" && break
  sleep 0.1
done
if [[ $status -ne 0 ]] || grep -q -e "dabblix: no display" -e "ended with exit code" "$log"; then
  # What dabblix said (above) tells why; the display is named here once.
  sleep 1
  headless "dabblix could not use the display ${DISPLAY:-${WAYLAND_DISPLAY:-}} (see its message above)"
fi
