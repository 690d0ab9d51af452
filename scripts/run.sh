#!/usr/bin/env bash
# Installs what is missing, builds an optimised tree (build/run), writes the
# demo product (build/run/demo/book.ini) and starts dabblix on it in a window.
# Without a display it runs the demo headless for a fixed number of frames and
# writes what was presented as a PNG picture.
#   bash scripts/run.sh [path/to/book.ini]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKF_TESTS=OFF -DKF_BENCH=OFF -DKF_FUZZ=OFF >/dev/null
cmake --build "$build" --target dabblix orvax script tessel glimmet demo_data
book=${1:-$build/demo/book.ini}
dabblix="$build/bin/dabblix"

headless() {
  local png="$PWD/$build/demo-screen.png"
  local input="$PWD/$build/demo-input.txt"
  # A short visit: the pointer moves, the button is clicked, E saves the screen
  # and I reads it back.
  printf '%s\n' '20 move 100 120' '30 move 150 150' '40 click 30 30' '45 move 150 150' '80 key E' \
    '100 move 260 200' '120 key I' > "$input"
  echo "No display: running the demo headless for 200 passes (about 40 frames)."
  DABBLIX_HEADLESS=1 DABBLIX_IDLE_PASSES=200 DABBLIX_INPUT="$input" DABBLIX_PNG="$png" "$dabblix" "$book"
  echo "What was presented last: $png"
  echo "Saved work (key E): ${XDG_DATA_HOME:-$HOME/.local/share}/crayvonne/drive_c/Crayvonne/Saves/SHOT.BMP"
}

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  headless
  exit 0
fi
echo "Starting $dabblix $book (pointer: the red square follows; click the green block; E saves, I loads)."
status=0
"$dabblix" "$book" || status=$?
if [[ $status -ne 0 ]]; then
  echo "dabblix could not use the display (exit $status); running headless instead."
  headless
fi
