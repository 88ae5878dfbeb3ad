#!/usr/bin/env bash
# Installs what is needed, builds from scratch and runs every test in a plain
# optimised build (warnings are errors), then builds everything again under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests once
# more, the programs they start (tovrel, the local service) built with the
# sanitizers too. Only the release tests stay out of the second pass: they
# make a release build of their own (optimised, stripped, with the C++
# runtime linked in), which no sanitizer build can be, and the checks of the
# rules run before building anyway. Then the release on its platforms
# (arm64 under qemu-user, the .deb on Debian 11-13, the npm packages from a
# local registry), tovrel.exe and its tests under Wine, and every parser
# under the fuzzer for a short while.
#
#   scripts/test.sh           everything, as CI runs it
#   scripts/test.sh --quick   the everyday loop: the rule checks, one
#                             optimised build with warnings as errors and its
#                             tests; no package installation, no sanitizer
#                             pass, no fuzzing, no other platforms
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
elif [ $# -gt 0 ]; then
  echo "usage: scripts/test.sh [--quick]" >&2
  exit 2
fi

if [ "$quick" = 0 ]; then bash scripts/install-deps.sh; fi

# Rules checked before building: which package may include which, and formatting.
# Either names every offending file and line and stops the run.
python3 scripts/check-layering.py
bash scripts/check-format.sh

jobs=$(nproc 2>/dev/null || echo 2)
export GIT_CONFIG_NOSYSTEM=1

# Builds in $1 with its log in $1.build.log, shown only when the build fails
# (without ninja's progress lines, which say nothing about the failure); then
# runs the tests, keeping their whole output in $1/ctest.log and showing the
# summary and the output of any test that fails.
run_suite() {
  local dir=$1 filter=$2; shift 2
  local log="$dir.build.log"
  mkdir -p "$(dirname "$log")"
  echo "building in $dir (log: $log)"
  if ! { cmake -S . -B "$dir" -G Ninja -DTOVREL_WERROR=ON -DTOVREL_BUILD_BENCH=OFF "$@" &&
    cmake --build "$dir" -j "$jobs"; } >"$log" 2>&1; then
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" >&2 || true
    echo "The build in $dir failed; its whole log is in $log." >&2
    return 1
  fi
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 $filter) 2>&1 | tee "$dir/ctest.log" |
    grep -v -E '^ *Start +[0-9]+: |Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
}

echo "== build and test (release) =="
run_suite build/test "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$quick" = 1 ]; then exit 0; fi

# A sanitizer report from any process (a test, or a program a test started
# and judged only by its output) goes to a file of its own under $reports;
# any such file fails the pass, even when the test itself passed.
sanitize() {
  local reports=$PWD/build/sanitize/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  # Tests also run the program as another user.
  chmod 1777 "$reports"
  local status=0
  ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan" \
    run_suite build/sanitize "-LE release|scripts" -DCMAKE_BUILD_TYPE=Debug -DTOVREL_SANITIZE=ON || status=$?
  if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
      echo "--- $report"
      cat "$report"
    done >&2
    echo "The sanitizers reported the problems above." >&2
    return 1
  fi
  return "$status"
}

if [ "${TOVREL_SKIP_SANITIZERS:-0}" != "1" ]; then
  echo "== build and test (address + undefined sanitizers) =="
  sanitize
fi

[ "${TOVREL_SKIP_PLATFORMS:-0}" = 1 ] || { echo "== the release on its platforms =="; bash scripts/test-release-platforms.sh build/test; }

# tovrel.exe and its tests under Wine (TOVREL_SKIP_WINDOWS=1 skips it).
[ "${TOVREL_SKIP_WINDOWS:-0}" = 1 ] || { echo "== Windows x86-64 under Wine =="; bash scripts/test-windows.sh; }

# Every parser under the fuzzer for a short while (0 skips; scripts/fuzz.sh
# runs longer on its own).
fuzz_seconds=${TOVREL_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" != "0" ]; then
  echo "== fuzz every parser (${fuzz_seconds}s each) =="
  # The sanitizer pass's libraries serve the replay of the fuzzers' inputs.
  replay_libs=
  if [ "${TOVREL_SKIP_SANITIZERS:-0}" != "1" ]; then replay_libs=build/sanitize; fi
  TOVREL_FUZZ_REPLAY_LIBS=$replay_libs bash scripts/fuzz.sh "$fuzz_seconds"
fi
