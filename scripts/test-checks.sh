#!/usr/bin/env bash
# Tests the checks that scripts/test.sh runs before building: each must pass
# on a clean tree and, on a planted fault in a copy, fail naming the file and
# the line.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect STATUS PATTERN COMMAND...: runs COMMAND, wants that exit status and
# (when PATTERN is not empty) a line of output matching PATTERN.
expect() {
  local want=$1 pattern=$2 out status
  shift 2
  out=$("$@" 2>&1)
  status=$?
  [ "$status" = "$want" ] || fail "$* exited $status, wanted $want; it printed:"$'\n'"$out"
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$out"; then
    fail "$* did not print a line matching '$pattern'; it printed:"$'\n'"$out"
  fi
}

# --- include layering -------------------------------------------------------
expect 0 "" python3 "$here/check-layering.py" "$root"

tree="$scratch/layering"
mkdir -p "$tree"
cp -r "$root/src" "$root/ARCHITECTURE.md" "$tree/"
victim=$(grep -l '#include "core/' "$tree"/src/git/*.cc | head -n 1)
relative=${victim#"$tree/"}
line=$(($(grep -n '#include "core/' "$victim" | head -n 1 | cut -d: -f1) + 1))
sed -i "$((line - 1))a #include \"cmd/context.h\"" "$victim"
expect 1 "^$relative:$line: git may not include cmd \(cmd/context.h\); git may use: core$" \
  python3 "$here/check-layering.py" "$tree"

# A path that climbs out of the package is read as the package it lands in.
cp "$root/src/git/"*.cc "$tree/src/git/"
printf '#include "../update/check.h"\n' >>"$tree/src/git/$(basename "$victim")"
last=$(wc -l <"$tree/src/git/$(basename "$victim")")
expect 1 "^src/git/$(basename "$victim"):$last: git may not include update" python3 "$here/check-layering.py" "$tree"

# A package the table does not know is an error too.
cp "$root/src/git/"*.cc "$tree/src/git/"
mkdir -p "$tree/src/extra"
echo '#include "core/error.h"' >"$tree/src/extra/x.cc"
expect 1 "^src/extra: package missing from ARCHITECTURE.md's table$" python3 "$here/check-layering.py" "$tree"

# --- formatting -------------------------------------------------------------
expect 0 "" bash "$here/check-format.sh" "$root"

tree="$scratch/format"
mkdir -p "$tree/src/core" "$tree/tests"
cp "$root/.clang-format" "$tree/"
cat >"$tree/src/core/tidy.cc" <<'EOF'
int twice(int x) { return 2 * x; }
EOF
cp "$tree/src/core/tidy.cc" "$tree/tests/tidy_test.cc"
expect 0 "" bash "$here/check-format.sh" "$tree"

printf 'int thrice(int x)   {\nreturn 3*x; }\n' >>"$tree/tests/tidy_test.cc"
expect 1 "^tests/tidy_test.cc:2:[0-9]+: error: code should be clang-formatted" bash "$here/check-format.sh" "$tree"
expect 0 "^tests/tidy_test.cc:2:" bash "$here/check-format.sh" --report-only "$tree"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checker tests passed"
