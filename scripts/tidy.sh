#!/usr/bin/env bash
# Checks names against the tree's naming rules (clang-tidy's
# readability-identifier-naming, set up in .clang-tidy and engine/.clang-tidy).
#
#   bash scripts/tidy.sh [FILE...]
#
# With no files it checks every .cpp file of the tree. A header is checked
# through a source file that includes it (its own .cpp when there is one).
# Each finding is printed once, as file:line:col: message; the exit status is
# 1 when there are findings. Uses the compile commands of a configured build
# folder: KF_BUILD_DIR (default build/dev, configured as scripts/test.sh does);
# KF_TIDY_JOBS clang-tidy processes at once (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KF_BUILD_DIR:-build/dev}
jobs=${KF_TIDY_JOBS:-4}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy is missing (bash scripts/install-deps.sh installs it)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json; configure a build folder first (KF_BUILD_DIR)" >&2
  exit 2
fi

sources=()
if [ $# -eq 0 ]; then
  mapfile -t sources < <(git ls-files '*.cpp')
else
  for f in "$@"; do
    case "$f" in
      *.cpp) sources+=("$f") ;;
      *.h)
        if [ -f "${f%.h}.cpp" ]; then
          sources+=("${f%.h}.cpp")
        else
          user=$(git grep -l -F "#include \"$f\"" -- '*.cpp' | head -n 1 || true)
          if [ -z "$user" ]; then
            echo "tidy: no source file includes $f" >&2
            exit 2
          fi
          sources+=("$user")
        fi
        ;;
      *) echo "tidy: not a C++ file: $f" >&2; exit 2 ;;
    esac
  done
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf '%s\n' "${sources[@]}" | sort -u |
  xargs -r -P "$jobs" -n 4 "$tidy" -p "$build" --quiet -checks='-*,readability-identifier-naming' \
    2>/dev/null >>"$out" || true
root="$(pwd)/"
grep -E ': (warning|error): ' "$out" | sed "s|^$root||" | sort -u -t: -k1,1 -k2,2n -k3,3n >"$out.found" || true
cat "$out.found"
count=$(wc -l <"$out.found")
rm -f "$out.found"
if [ "$count" -gt 0 ]; then
  echo "tidy: $count finding(s)" >&2
  exit 1
fi
echo "tidy: names follow the rules" >&2
