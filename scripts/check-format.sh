#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says, with
# the clang-format that scripts/install-deps.sh installs (version 14: other
# versions lay some constructs out differently). Changes nothing; prints the
# files that differ and how to fix them.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$fmt" >/dev/null; then
  echo "check-format: $fmt not found; run scripts/install-deps.sh" >&2
  exit 2
fi

# Files that clang-format 14 cannot settle: each pass lays their X-macro
# lists out anew. A file leaves this list once "// clang-format off" and
# "// clang-format on" enclose those lists.
exempt=()

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  all() { git ls-files -- '*.cpp' '*.h'; }
else
  all() { find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||'; }
fi
list() { all | grep -vxF -f <(printf '%s\n' "${exempt[@]}") | tr '\n' '\0'; }

# clang-format names each file that differs in "FILE:LINE:COL: error: ..."
# lines; batches run side by side to keep the check to a few seconds.
report=$(list | xargs -0 -r -n 32 -P "$(nproc)" "$fmt" --dry-run --Werror 2>&1 >/dev/null || true)
mapfile -t bad < <(printf '%s\n' "$report" | sed -n 's/^\(.*\.\(cpp\|h\)\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ ${#bad[@]} -eq 0 ] && [ -n "$report" ]; then
  printf '%s\n' "$report" >&2
  echo "check-format: $fmt failed" >&2
  exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: ${#bad[@]} file(s) are not formatted as .clang-format says:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "Fix each one with:  $fmt -i FILE" >&2
  echo "or all of them with:  $fmt -i ${bad[*]}" >&2
  exit 1
fi
echo "check-format: $(list | tr -cd '\0' | wc -c) files formatted"
