#!/usr/bin/env bash
# The release on the systems it is made for, after scripts/test.sh's first
# pass (whose build/test it reuses):
#
#   scripts/test-release-platforms.sh [TEST_BUILD_DIR]     (default build/test)
#
# 1. arm64: the package libraries and their unit tests cross-built
#    (cmake/aarch64-linux-gnu.cmake) and run under qemu-user;
# 2. a release for amd64 and arm64 (scripts/release.sh, linking the
#    libraries of build/test and of the arm64 tree), published to a local npm
#    registry (Verdaccio, installed from the npm registry into the cache,
#    serving on 127.0.0.1 from a temporary directory);
# 3. the release tests on it with the platform tests on: the .deb installed
#    with dpkg on Debian 11, 12 and 13 (debootstrap chroots,
#    scripts/debian-chroots.sh), tovrel installed from the local registry
#    (npm install -g, npx, a project's devDependencies), the arm64 program
#    pushing to the local service under qemu-user, and every check of the
#    release for both processors.
#
# Everything slow to make is cached under TOVREL_CACHE_DIR (by default
# ~/.cache/tovrel): the static libraries, the Debian systems, Verdaccio.
# Needs root (chroot, debootstrap). The build trees are build/platforms/*.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
test_build=$(cd "${1:-build/test}" && pwd)
if [ ! -x "$test_build/tests/tovrel_release_tests" ]; then
  echo "test-release-platforms.sh: build $test_build first (scripts/test.sh does)" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "test-release-platforms.sh: skipped, as it needs root (chroot, debootstrap)"
  exit 0
fi

bash scripts/install-deps.sh release-platforms

out=$repo/build/platforms
mkdir -p "$out"
cache=${TOVREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovrel}
export TOVREL_CACHE_DIR=$cache
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-platforms-XXXXXX")
cleanup=()
finish() {
  local i
  for ((i = ${#cleanup[@]} - 1; i >= 0; i--)); do eval "${cleanup[$i]}" || true; done
  rm -rf "$work"
}
trap finish EXIT
step() { printf '== %s (%ds) ==\n' "$*" "$((SECONDS - started))"; }

# The Debian systems take a while to make the first time: made meanwhile.
bash scripts/debian-chroots.sh bullseye bookworm trixie >"$work/chroots" 2>"$work/chroots.log" &
chroots_pid=$!

# -- arm64: libraries and unit tests under qemu-user ------------------------
step "arm64: building the libraries and their unit tests"
deps=$(bash scripts/build-static-deps.sh arm64)
arm64=$out/arm64
flags=$(DEB_HOST_ARCH=arm64 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
flags+=" $(DEB_HOST_ARCH=arm64 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
unit_tests=(core cli config api git archive ui update)
targets=(tovrel docgen_lib)  # what a release linking these libraries needs
for t in "${unit_tests[@]}"; do targets+=("tovrel_${t}_tests"); done
rm -f "$arm64/CMakeCache.txt"
if ! { cmake -S . -B "$arm64" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/aarch64-linux-gnu.cmake" \
  -DTOVREL_DEPS_SYSROOT="$deps/sysroot" -DTOVREL_FULLY_STATIC=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DTOVREL_WERROR=ON -DTOVREL_BUILD_BENCH=OFF -DTOVREL_BUILD_DEVSERVER=OFF &&
  cmake --build "$arm64" -j "$jobs" --target "${targets[@]}"; } \
  >"$arm64.build.log" 2>&1; then
  grep -v -E '^\[[0-9]+/[0-9]+\] ' "$arm64.build.log" >&2 || true
  echo "test-release-platforms.sh: the arm64 build failed; its log is $arm64.build.log" >&2
  exit 1
fi

# Tests that start arm64 programs themselves (death tests, the updated
# program) need the kernel to hand those to qemu-user: binfmt_misc, which is
# set up for the run when it is missing and removed again afterwards.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/status" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null && cleanup+=("umount $binfmt")
fi
if [ -e "$binfmt/register" ] && [ ! -e "$binfmt/qemu-aarch64" ] && [ -f /usr/lib/binfmt.d/qemu-aarch64.conf ]; then
  cat /usr/lib/binfmt.d/qemu-aarch64.conf >"$binfmt/register" 2>/dev/null &&
    cleanup+=("echo -1 >$binfmt/qemu-aarch64")
fi
# Under qemu-user, posix_spawn cannot report a program that fails to start
# (the child ends with status 127 instead): the tests that check the words
# of such a failure (git missing, a downloaded program that is no program)
# are left out. The static libcurl knows no other URL schemes than http and
# https, so checkRequestURL words a gopher URL as curl's "Unsupported URL
# scheme".
emulated="ProcessTest.FailuresCarryTheExitStatusOrTheSystemMessage|GitQueryTest.OutsideARepositoryOrWithoutGitEveryQuerySaysNo"
emulated+="|ArchiveTest.InsideARepositoryAFailingGitPacksNothing"
emulated+="|ReplaceProgram.AProgramThatDoesNotAnswerWithItsVersionNeverReplacesTheOldOne"
emulated+="|EndToEnd.AReleaseWhoseProgramCannotRunIsNotInstalled|CheckRequestURL.AcceptsOnlyWebURLs"
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  echo "binfmt_misc is not available: the tests that start arm64 programs are left out"
  emulated+="|SpinnerDeathTest\..*|EndToEnd\..*"
fi
emulated="^($emulated)\$"
step "arm64: the unit tests under qemu-user"
labels="^($(IFS='|'; echo "${unit_tests[*]}"))\$"
(cd "$arm64" && QEMU_LD_PREFIX=/usr/aarch64-linux-gnu ctest --output-on-failure -j "$jobs" --timeout 600 \
  -L "$labels" -E "$emulated") 2>&1 | tee "$arm64/ctest.log" |
  grep -v -E '^ *Start +[0-9]+: |Test +#[0-9]+: .* Passed +[0-9.]+ sec$'

# -- a local npm registry ------------------------------------------------------
step "starting a local npm registry"
verdaccio_version=6.8.0  # the newest that runs on Node.js 20
verdaccio=$cache/verdaccio-$verdaccio_version
if [ ! -x "$verdaccio/node_modules/.bin/verdaccio" ]; then
  rm -rf "$verdaccio.tmp"
  npm install --prefix "$verdaccio.tmp" --cache "$cache/npm" --no-audit --no-fund --loglevel=error \
    "verdaccio@$verdaccio_version" >/dev/null
  rm -rf "$verdaccio"
  mv "$verdaccio.tmp" "$verdaccio"
fi
mkdir -p "$work/registry"
cat >"$work/registry/config.yaml" <<EOF
storage: $work/registry/storage
auth:
  htpasswd:
    file: $work/registry/htpasswd
    max_users: 1
uplinks: {}
packages:
  '**':
    access: \$all
    publish: \$authenticated
max_body_size: 100mb
log: { type: stdout, format: pretty, level: warn }
EOF
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
registry=http://127.0.0.1:$port
"$verdaccio/node_modules/.bin/verdaccio" --config "$work/registry/config.yaml" --listen "127.0.0.1:$port" \
  >"$work/registry/log" 2>&1 &
registry_pid=$!
cleanup+=("kill $registry_pid; wait $registry_pid 2>/dev/null")
for _ in $(seq 1 300); do
  python3 -c "import urllib.request; urllib.request.urlopen('$registry/-/ping', timeout=1)" 2>/dev/null && break
  kill -0 "$registry_pid" 2>/dev/null || { cat "$work/registry/log" >&2; echo "Verdaccio did not start" >&2; exit 1; }
  sleep 0.1
done
# The publisher's account: npm reads its token from its user settings.
token=$(python3 - "$registry" <<'PY'
import json, sys, urllib.request
body = json.dumps({"name": "release", "password": "local-registry-only"}).encode()
request = urllib.request.Request(sys.argv[1] + "/-/user/org.couchdb.user:release", body, method="PUT",
                                 headers={"Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(request))["token"])
PY
)
printf '//127.0.0.1:%s/:_authToken=%s\n' "$port" "$token" >"$work/registry/npmrc"

# -- the release for every processor ----------------------------------------
step "making the release for amd64 and arm64 and publishing it to $registry"
release=$out/release
rm -rf "$release"
if ! NPM_CONFIG_USERCONFIG=$work/registry/npmrc TOVREL_RELEASE_ARCHES="amd64 arm64" \
  TOVREL_RELEASE_PREBUILT="$test_build" TOVREL_RELEASE_PREBUILT_ARM64="$arm64" \
  TOVREL_RELEASE_PREBUILT_WINDOWS="$test_build/release-test/build-windows" \
  TOVREL_RELEASE_BUILD_DIR="$out/release-build" bash scripts/release.sh --npm-registry "$registry" v9.9.9 "$release" \
  >"$out/release.log" 2>&1; then
  cat "$out/release.log" >&2
  echo "test-release-platforms.sh: the release failed" >&2
  exit 1
fi
grep '^published ' "$out/release.log"

# The arm64 libraries were built with Debian's hardening: tovrel's own code
# calls glibc's checked functions (_FORTIFY_SOURCE).
for library in "$arm64"/libtovrel_*.a; do aarch64-linux-gnu-nm "$library" 2>/dev/null; done >"$work/arm64.symbols"
if ! grep -q -E ' U __(memcpy|snprintf)_chk$' "$work/arm64.symbols"; then
  echo "test-release-platforms.sh: tovrel's arm64 code calls no checked function (_FORTIFY_SOURCE)" >&2
  exit 1
fi

step "waiting for the Debian systems"
if ! wait "$chroots_pid"; then
  cat "$work/chroots.log" >&2
  exit 1
fi

step "the release tests on the whole release, with the platform tests"
TOVREL_RELEASE_TEST_DIR=$release TOVREL_RELEASE_TEST_ARCHES="amd64 arm64" TOVREL_PLATFORM_TESTS=1 \
  TOVREL_PLATFORM_NPM_REGISTRY=$registry TOVREL_PLATFORM_DEBIAN="$(tr '\n' ' ' <"$work/chroots")" \
  "$test_build/tests/tovrel_release_tests" --gtest_brief=1 2>&1 | tee "$out/release-tests.log"
step "done"
