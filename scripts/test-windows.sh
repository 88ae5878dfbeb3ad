#!/usr/bin/env bash
# The Windows pass: builds tovrel.exe and the Windows test programs with
# mingw-w64 and runs the tests under Wine, against the local service running
# natively on Linux.
#
#   1. scripts/build-windows-deps.sh: the Windows libraries and git.exe, from
#      Debian's source packages, into a cache (built only when a version
#      changes).
#   2. Configure build/windows with cmake/toolchain-mingw-w64-x86_64.cmake
#      (tests on, the local service off: it is a Linux program here; no
#      debug information, which only costs build time) and build tovrel.exe
#      and the test programs.
#   3. Start the Wine prefix's persistent wineserver and the native local
#      service's launcher (which makes a service for each command test),
#      run ctest (each test program through scripts/wine-env.sh;
#      tests/windows/e2e.sh drives tovrel.exe against the native service),
#      stop both.
#
# The end-to-end tests start the native tovrel-devserver named by
# TOVREL_DEVSERVER_PATH (default: build/test's, which the Linux pass builds;
# built here natively when missing).
#
# Usage: test-windows.sh   (JOBS=N for the build's parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
dir=build/windows-pass
log=$dir.build.log

bash scripts/install-deps.sh windows
prefix=$(bash scripts/build-windows-deps.sh | tail -1)
export TOVREL_WINDOWS_DEPS=$prefix

# -O2 as the Linux builds (GCC 12's -O3 warns falsely inside libstdc++'s
# strings), without the debug information.
configure=(-G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
  -DTOVREL_WINDOWS_DEPS="$prefix" -DTOVREL_BUILD_DEVSERVER=OFF -DTOVREL_BUILD_BENCH=OFF -DTOVREL_WERROR=ON)
targets=(--target tovrel tovrel_core_tests tovrel_cli_tests tovrel_ui_tests tovrel_config_tests tovrel_api_tests
  tovrel_git_tests tovrel_archive_tests tovrel_update_tests tovrel_cmd_tests tovrel_e2e_tests tovrel_windows_tests
  tovrel-test-launch tovrel-test-record tovrel-test-git)

# The native local service for the end-to-end tests.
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

# One wineserver serves every test program of the run (the build runs the
# test programs too, to list their tests); it goes with the run. Made first,
# so a new prefix (about 15 s) is ready before anything needs it.
bash scripts/wine-env.sh start
trap 'bash scripts/wine-env.sh stop' EXIT

echo "building in $dir (log: $log)"
if ! { cmake -S . -B "$dir" "${configure[@]}" && cmake --build "$dir" -j "$jobs" "${targets[@]}"; } >"$log" 2>&1; then
  grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" >&2 || true
  echo "The build in $dir failed; its whole log is $log." >&2
  exit 1
fi

# The command tests' services: a launcher running natively makes one for
# each test (a Windows program under Wine cannot start the Linux service).
launcher_data=$(mktemp -d)
"$TOVREL_DEVSERVER_PATH" --launcher --data "$launcher_data" --admin-token test-admin-token \
  >"$launcher_data.url" 2>"$launcher_data.log" &
launcher_pid=$!
trap 'kill "$launcher_pid" 2>/dev/null; wait "$launcher_pid" 2>/dev/null; rm -rf "$launcher_data" "$launcher_data".*;
  bash scripts/wine-env.sh stop' EXIT
for _ in $(seq 100); do [ -s "$launcher_data.url" ] && break; sleep 0.1; done
TOVREL_TEST_LAUNCHER_URL=$(head -1 "$launcher_data.url")
if [ -z "$TOVREL_TEST_LAUNCHER_URL" ]; then
  cat "$launcher_data.log" >&2
  echo "The local service's launcher did not start." >&2
  exit 1
fi
export TOVREL_TEST_LAUNCHER_URL

# Twice as many tests as cores, at most 8: under Wine a test spends most of
# its time waiting for the wineserver and its child programs (on 2 cores the
# pass's tests take 140 s so instead of 316 s); with many more at once Wine
# now and then fails to start a program. That happens at any load, rarely
# (a test program that ends at once without a word): a failed test runs a
# second time, and fails the pass only if it fails again.
test_jobs=$((jobs * 2 > 8 ? 8 : jobs * 2))
(cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 600 --repeat until-pass:2) 2>&1 |
  tee "$dir/ctest.log" |
  grep -v -E '^ *Start +[0-9]+: |Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
exit "${PIPESTATUS[0]}"
