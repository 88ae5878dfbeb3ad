#!/usr/bin/env bash
# Checks that the C++ sources under src, tools, tests and bench follow the
# checked-in .clang-format. Prints each offending place as "file:line:col"
# with the line, and exits 1 when there is any.
#
# Usage: check-format.sh [--report-only] [ROOT]
#   --report-only  print the findings but exit 0
#   ROOT           the tree to check (default: the checkout this script is in)
set -euo pipefail

report_only=0
if [ "${1:-}" = "--report-only" ]; then
  report_only=1
  shift
fi
root=${1:-"$(dirname "$0")/.."}
cd "$root"

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  find src tools tests bench -type f \( -name '*.h' -o -name '*.cc' \) -print0 2>/dev/null | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no sources found under $(pwd)" >&2
  exit 1
fi

findings=$(clang-format --style=file --dry-run --Werror "${files[@]}" 2>&1) && exit 0
echo "$findings"
count=$(grep -c -- '-Wclang-format-violations' <<<"$findings" || true)
echo "check-format: $count places in $(grep -- '-Wclang-format-violations' <<<"$findings" | cut -d: -f1 | sort -u |
  wc -l) files differ from .clang-format; fix with: clang-format -i FILE"
if [ "$report_only" = 1 ]; then
  echo "check-format: report only, not failing"
  exit 0
fi
exit 1
