#!/usr/bin/env bash
# The Windows pass (DRAFT): builds tovrel.exe and the test programs for
# 64-bit Windows with mingw-w64 and runs the tests under Wine, against the
# local service running natively on Linux.
#
#   1. scripts/build-windows-deps.sh: the Windows libraries and git.exe, from
#      Debian's source packages, into a cache (built only when a version
#      changes).
#   2. Configure build/windows with cmake/toolchain-mingw-w64-x86_64.cmake
#      (tests on, the local service off: it is a Linux program here) and
#      build.
#   3. Start the Wine prefix's persistent wineserver, run ctest (each test
#      program through scripts/wine-env.sh), stop the server.
#
# The tests that start the local service find the native tovrel-devserver in
# TOVREL_DEVSERVER_PATH (default: build/test's, which the Linux pass builds;
# built here natively when missing).
#
# Usage: test-windows.sh [--experiment]
#   --experiment  build with the TEMPORARY POSIX stand-ins of
#                 experiments/windows-compat and run only the test programs
#                 that build with them (cli, core, ui). Until the platform
#                 layer exists this is the only form that builds.
set -euo pipefail
cd "$(dirname "$0")/.."

experiment=0
if [ "${1:-}" = "--experiment" ]; then experiment=1; fi

jobs=$(nproc 2>/dev/null || echo 2)
dir=build/windows
log=$dir.build.log

prefix=$(bash scripts/build-windows-deps.sh | tail -1)
export TOVREL_WINDOWS_DEPS=$prefix

configure=(-G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DTOVREL_WINDOWS_DEPS="$prefix" -DTOVREL_BUILD_DEVSERVER=OFF -DTOVREL_BUILD_BENCH=OFF)
targets=()
labels=""
if [ "$experiment" = 1 ]; then
  dir=build/windows-experiment
  log=$dir.build.log
  configure+=(-DCMAKE_PROJECT_INCLUDE="$PWD/experiments/windows-compat/experiment.cmake")
  targets=(--target tovrel tovrel_cli_tests tovrel_core_tests tovrel_ui_tests)
  # Known failures under the stand-ins: descriptors are checked through
  # fcntl(), and core::cleanPath is built on std::filesystem, which cleans
  # to backslashes on Windows.
  labels="-L cli|core|ui -E FileDescriptor\.|Paths\.CleanParentAndBase"
else
  configure+=(-DTOVREL_WERROR=ON)
fi

# The native local service for the tests that need one.
if [ -z "${TOVREL_DEVSERVER_PATH:-}" ]; then
  TOVREL_DEVSERVER_PATH=$PWD/build/test/tovrel-devserver
  if [ ! -x "$TOVREL_DEVSERVER_PATH" ]; then
    cmake -S . -B build/windows-devserver -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVREL_BUILD_TESTS=OFF \
      -DTOVREL_BUILD_BENCH=OFF >/dev/null
    cmake --build build/windows-devserver -j "$jobs" --target tovrel-devserver >/dev/null
    TOVREL_DEVSERVER_PATH=$PWD/build/windows-devserver/tovrel-devserver
  fi
fi
export TOVREL_DEVSERVER_PATH

# pkg-config's answers stay in the CMake cache: a build directory made with
# another build of the libraries starts afresh.
if [ -d "$dir" ] && [ "$(cat "$dir/.windows-deps" 2>/dev/null)" != "$prefix" ]; then
  rm -rf "$dir"
fi
mkdir -p "$dir"
echo "$prefix" >"$dir/.windows-deps"

echo "building in $dir (log: $log)"
mkdir -p "$(dirname "$log")"
if ! { cmake -S . -B "$dir" "${configure[@]}" && cmake --build "$dir" -j "$jobs" "${targets[@]}"; } >"$log" 2>&1; then
  grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" >&2 || true
  echo "The build in $dir failed; its whole log is $log." >&2
  exit 1
fi

# One wineserver serves every test program of the run; it goes with the run.
bash scripts/wine-env.sh start
trap 'bash scripts/wine-env.sh stop' EXIT
# shellcheck disable=SC2086 # the filter is several words
(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 $labels) 2>&1 | tee "$dir/ctest.log" |
  grep -v -E '^ *Start +[0-9]+: |Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
