#!/usr/bin/env bash
# Builds a release of tovrel and writes everything that is published for it:
#
#   scripts/release.sh [--npm-registry URL] VERSION OUTDIR     (for example v0.4.5 dist)
#
#   OUTDIR/tovrel_linux_amd64.tar.gz    the program, its man pages and completion scripts
#   OUTDIR/tovrel_linux_arm64.tar.gz    the same for 64-bit ARM
#   OUTDIR/tovrel_<version>_amd64.deb   the Debian package (version without the "v")
#   OUTDIR/tovrel_windows_amd64.zip     tovrel.exe for 64-bit Windows
#   OUTDIR/tovrel_windows_amd64.msi     the same as a Windows Installer package:
#                                       per machine, in Program Files\Tovrel
#   OUTDIR/checksums.txt                "<sha256>  <file name>" for each of them
#   OUTDIR/cli/latest.txt               the release mirror: the newest version,
#   OUTDIR/cli/<VERSION>/...            and the files above under it
#   OUTDIR/npm/*.tgz                    the npm packages: tovrel (a launcher) and
#                                       @tovrel/cli-<platform> (one program each)
#
# The files at the top are the assets of the GitHub release VERSION.
# OUTDIR/cli is what the release mirror serves under its /cli directory (a
# mirror keeps the versions it already has, so an OUTDIR may be reused), and
# `tovrel-devserver --releases OUTDIR/cli` serves it as both the mirror and
# GitHub. With --npm-registry URL (or TOVREL_NPM_REGISTRY=URL) the npm
# packages are published there, the platform packages first; npm's own
# settings (~/.npmrc) give the credentials.
#
# Each program is one fully static executable (a static PIE: no shared
# library, no dynamic loader), so it runs on any Linux of its processor. Its
# libraries come from Debian's packages through scripts/build-static-deps.sh
# (cached by their versions); the arm64 program is cross-built with
# g++-aarch64-linux-gnu (cmake/aarch64-linux-gnu.cmake). Both are built
# optimised, with Debian's hardening flags (dpkg-buildflags), warnings as
# errors, and stripped, each in a build tree of its own:
# TOVREL_RELEASE_BUILD_DIR (by default build/release) and the same with
# "-arm64" appended. TOVREL_RELEASE_ARCHES chooses the processors (by default
# "amd64 arm64"; amd64 always, as its build writes the man pages). With
# TOVREL_RELEASE_PREBUILT=DIR (TOVREL_RELEASE_PREBUILT_ARM64=DIR for arm64),
# the package libraries of the built tree DIR are linked instead of being
# compiled again, so only the version, the entry point and the page
# generator are compiled (the release tests do this with the test builds).
#
# tovrel.exe is cross-built with mingw-w64 (cmake/toolchain-mingw-w64-x86_64.cmake)
# from the libraries of scripts/build-windows-deps.sh (cached by their
# versions), optimised, warnings as errors, stripped, in the build tree
# TOVREL_RELEASE_BUILD_DIR with "-windows" appended. The .msi is made by wixl
# from cmake/windows/tovrel.wxs (its upgrade code makes each version replace
# the one installed). TOVREL_RELEASE_WINDOWS=0 leaves both out. With
# TOVREL_RELEASE_PREBUILT_WINDOWS=DIR, a built Windows tree (the Windows test
# pass's build/windows-pass, or an earlier release's Windows tree) whose
# libraries to link: it is used when it was configured with the same Windows
# libraries and is built, else everything is compiled. Without the Windows build, a tovrel_windows_amd64.zip already
# in OUTDIR is still packed for npm (@tovrel/cli-win32-x64), as is the built
# one.
set -euo pipefail

registry=${TOVREL_NPM_REGISTRY:-}
if [ "${1:-}" = --npm-registry ]; then
  registry=${2:?--npm-registry needs a URL}
  shift 2
fi
if [ $# -ne 2 ]; then
  echo "usage: scripts/release.sh [--npm-registry URL] VERSION OUTDIR" >&2
  exit 2
fi
version=$1
outdir=$2
[[ $version == v* ]] || version="v$version"
if ! [[ $version =~ ^v[0-9]+\.[0-9]+(\.[0-9]+)?([-+][0-9A-Za-z.+-]+)?$ ]]; then
  echo "release.sh: $1 is not a version such as v1.2.3" >&2
  exit 2
fi
# npm wants three numbers: v1.2 is 1.2.0 there.
npm_version=${version#v}
if [[ $npm_version =~ ^([0-9]+\.[0-9]+)([-+].*)?$ ]]; then
  npm_version="${BASH_REMATCH[1]}.0${BASH_REMATCH[2]}"
fi

arches=${TOVREL_RELEASE_ARCHES:-amd64 arm64}
for arch in $arches; do
  case $arch in
    amd64 | arm64) ;;
    *) echo "release.sh: TOVREL_RELEASE_ARCHES: $arch is not amd64 or arm64" >&2; exit 2 ;;
  esac
done
if [[ " $arches " != *" amd64 "* ]]; then
  echo "release.sh: TOVREL_RELEASE_ARCHES must hold amd64 (its build writes the man pages)" >&2
  exit 2
fi

windows=${TOVREL_RELEASE_WINDOWS:-1}
case $windows in
  0 | 1) ;;
  *) echo "release.sh: TOVREL_RELEASE_WINDOWS must be 0 or 1" >&2; exit 2 ;;
esac

mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/install-deps.sh release
[ "$windows" = 0 ] || bash scripts/install-deps.sh windows

# Archives and pages carry the time of the release's commit, so building
# the same commit twice gives the same files.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-release-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The linker says of every static glibc function that could load a shared
# library at run time that it would need one of the build machine's glibc.
# These are the ones the libraries reference and tovrel never reaches (the
# release tests run the program where no such library exists): OpenSSL's
# module loader (dlopen) and its own socket BIOs (getaddrinfo,
# gethostbyname), which libcurl does not use; c-ares' service-name lookups,
# which libcurl's numeric ports skip. Any other warning fails the release.
expected_link_notes="Using '(dlopen|getaddrinfo|gethostbyname|getservbyname|getservbyport_r)' in statically linked applications"

# Builds the program for $1 in $2 from the static libraries of
# scripts/build-static-deps.sh; $3 is a tree whose libraries to link, or
# empty. Prints nothing but failures.
build_program() {
  local arch=$1 dir=$2 prebuilt=$3
  local deps
  deps=$(bash scripts/build-static-deps.sh "$arch")
  local args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVREL_VERSION="$version" -DTOVREL_FULLY_STATIC=ON
    -DTOVREL_DEPS_SYSROOT="$deps/sysroot" -DTOVREL_WERROR=ON -DTOVREL_BUILD_TESTS=OFF -DTOVREL_BUILD_BENCH=OFF
    -DTOVREL_BUILD_DEVSERVER=OFF -DTOVREL_ZSH_COMPLETION_DIR=share/zsh/vendor-completions
    -DTOVREL_PREBUILT_LIBS="$prebuilt")
  local targets=()
  if [ "$arch" = arm64 ]; then
    args+=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/aarch64-linux-gnu.cmake")
    targets=(--target tovrel)  # the man pages come from the amd64 build
  fi
  # Debian's hardening: stack protector, _FORTIFY_SOURCE, format checks,
  # full RELRO with immediate binding; the program is a static PIE.
  local flags
  flags=$(DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
  flags+=" $(DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
  local ldflags
  ldflags=$(DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
  args+=(-DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags")
  local log="$dir.log"
  mkdir -p "$(dirname "$log")"
  # Configured afresh each time (the objects stay): the libraries found are
  # cached, and a tree built with other settings would keep them.
  rm -f "$dir/CMakeCache.txt"
  if ! { cmake -S . -B "$dir" "${args[@]}" && cmake --build "$dir" "${targets[@]}"; } >"$log" 2>&1; then
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" >&2 || true
    echo "release.sh: the $arch build failed; its log is $log" >&2
    return 1
  fi
  local unexpected
  unexpected=$(grep -i 'warning' "$log" | grep -v -E "$expected_link_notes" || true)
  if [ -n "$unexpected" ]; then
    echo "$unexpected" >&2
    echo "release.sh: the $arch build warned (its log is $log)" >&2
    return 1
  fi
}

# Builds tovrel.exe in $1, linking the libraries of the tree $2 when it was
# built with the same Windows libraries (empty: compiles everything).
build_windows_program() {
  local dir=$1 prebuilt=$2
  local deps
  deps=$(bash scripts/build-windows-deps.sh | tail -1)
  # A tree that linked another's libraries stands for that one.
  local linked
  linked=$(sed -n 's/^TOVREL_PREBUILT_LIBS:PATH=//p' "$prebuilt/CMakeCache.txt" 2>/dev/null || true)
  [ -z "$linked" ] || prebuilt=$linked
  if [ -n "$prebuilt" ]; then
    if [ "$(sed -n 's/^TOVREL_WINDOWS_DEPS:PATH=//p' "$prebuilt/CMakeCache.txt" 2>/dev/null)" != "$deps" ] ||
      [ ! -f "$prebuilt/libtovrel_core.a" ] || [ ! -f "$prebuilt/libtovrel_cmd.a" ]; then
      echo "($prebuilt is not a built tree of these Windows libraries: compiling everything)"
      prebuilt=
    fi
  fi
  # -O2 as the Windows test pass (GCC 12's -O3 warns falsely inside
  # libstdc++'s strings), so its libraries can be linked here.
  local args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-w64-x86_64.cmake"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
    -DTOVREL_WINDOWS_DEPS="$deps" -DTOVREL_VERSION="$version" -DTOVREL_WERROR=ON -DTOVREL_BUILD_TESTS=OFF
    -DTOVREL_BUILD_BENCH=OFF -DTOVREL_BUILD_DEVSERVER=OFF -DTOVREL_PREBUILT_LIBS="$prebuilt")
  local log="$dir.log"
  mkdir -p "$(dirname "$log")"
  rm -f "$dir/CMakeCache.txt"
  if ! { cmake -S . -B "$dir" "${args[@]}" && cmake --build "$dir" --target tovrel; } >"$log" 2>&1; then
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" >&2 || true
    echo "release.sh: the Windows build failed; its log is $log" >&2
    return 1
  fi
  if grep -i 'warning' "$log" >&2; then
    echo "release.sh: the Windows build warned (its log is $log)" >&2
    return 1
  fi
}

build=${TOVREL_RELEASE_BUILD_DIR:-build/release}
programs=()
for arch in $arches; do
  dir=$build
  prebuilt=${TOVREL_RELEASE_PREBUILT:-}
  if [ "$arch" = arm64 ]; then
    dir=$build-arm64
    prebuilt=${TOVREL_RELEASE_PREBUILT_ARM64:-}
  fi
  [ -z "$prebuilt" ] || prebuilt=$(cd "$prebuilt" && pwd)
  echo "== building tovrel $version for linux/$arch in $dir =="
  build_program "$arch" "$dir" "$prebuilt"
  programs+=("$arch:$dir/tovrel")
done

if [ "$windows" = 1 ]; then
  prebuilt=${TOVREL_RELEASE_PREBUILT_WINDOWS:-}
  [ -z "$prebuilt" ] || [ ! -d "$prebuilt" ] || prebuilt=$(cd "$prebuilt" && pwd)
  echo "== building tovrel $version for windows/amd64 in $build-windows =="
  build_windows_program "$build-windows" "$prebuilt"
fi

echo "== packing =="
# The installed tree, program stripped, is the source of the packages.
cmake --install "$build" --prefix "$work/stage" --strip >/dev/null
assets=()
for entry in "${programs[@]}"; do
  arch=${entry%%:*}
  program=${entry#*:}
  tarball="tovrel_linux_${arch}.tar.gz"
  tree="$work/tar-$arch"
  mkdir -p "$tree/man/man1" "$tree/completions"
  if [ "$arch" = amd64 ]; then
    cp "$work/stage/bin/tovrel" "$tree/tovrel"
  else
    aarch64-linux-gnu-strip -o "$tree/tovrel" "$program"
  fi
  cp "$work/stage/share/man/man1/"*.1 "$tree/man/man1/"
  cp "$work/stage/share/bash-completion/completions/tovrel" "$tree/completions/tovrel.bash"
  cp "$work/stage/share/zsh/vendor-completions/_tovrel" "$tree/completions/_tovrel"
  cp "$work/stage/share/fish/vendor_completions.d/tovrel.fish" "$tree/completions/tovrel.fish"
  tar -C "$tree" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" -cf - . |
    gzip -9n >"$work/$tarball"
  assets+=("$tarball")
done

(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
debs=("$work"/deb/tovrel_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "release.sh: cpack did not make one .deb" >&2
  exit 1
fi
deb=$(basename "${debs[0]}")
mv "${debs[0]}" "$work/$deb"
assets+=("$deb")

if [ "$windows" = 1 ]; then
  # The zip holds the program alone, at its top; the file time is the
  # release's, so the same commit gives the same zip.
  mkdir -p "$work/zip-windows"
  x86_64-w64-mingw32-strip -o "$work/zip-windows/tovrel.exe" "$build-windows/tovrel.exe"
  touch -d "@$SOURCE_DATE_EPOCH" "$work/zip-windows/tovrel.exe"
  (cd "$work/zip-windows" && TZ=UTC zip -q -X -9 "$work/tovrel_windows_amd64.zip" tovrel.exe)
  assets+=(tovrel_windows_amd64.zip)

  # Windows Installer versions are three numbers, nothing after them; wixl
  # reads the program relative to the package description.
  msi_version=${npm_version%%[-+]*}
  cp cmake/windows/tovrel.wxs "$work/zip-windows/tovrel.wxs"
  if ! wixl -a x64 -D "Version=$msi_version" -D Program=tovrel.exe -o "$work/tovrel_windows_amd64.msi" \
    "$work/zip-windows/tovrel.wxs" 2>"$work/wixl.log"; then
    cat "$work/wixl.log" >&2
    echo "release.sh: wixl could not build the Windows Installer package" >&2
    exit 1
  fi
  assets+=(tovrel_windows_amd64.msi)
fi

# npm: one package per program, chosen by npm through the launcher's
# optional dependencies (their "os" and "cpu" fields).
npm_platforms=()
for entry in "${programs[@]}"; do
  arch=${entry%%:*}
  case $arch in amd64) cpu=x64 ;; arm64) cpu=arm64 ;; esac
  npm_platforms+=("linux:$cpu:tovrel:$work/tar-$arch/tovrel")
done
windows_zip=$outdir/tovrel_windows_amd64.zip
[ "$windows" = 0 ] || windows_zip=$work/tovrel_windows_amd64.zip
if [ -f "$windows_zip" ]; then
  mkdir -p "$work/windows"
  if ! bsdtar -xf "$windows_zip" -C "$work/windows" tovrel.exe 2>/dev/null; then
    echo "release.sh: $windows_zip holds no tovrel.exe" >&2
    exit 1
  fi
  npm_platforms+=("win32:x64:tovrel.exe:$work/windows/tovrel.exe")
fi
rm -rf "$outdir/npm"
mkdir -p "$outdir/npm"
bash scripts/npm-packages.sh "$npm_version" "$outdir/npm" "${npm_platforms[@]}"

rm -f "$outdir"/tovrel_*.deb
for asset in "${assets[@]}"; do cp "$work/$asset" "$outdir/"; done
(cd "$outdir" && sha256sum "${assets[@]}" >checksums.txt)

mkdir -p "$outdir/cli/$version"
for asset in "${assets[@]}" checksums.txt; do cp "$outdir/$asset" "$outdir/cli/$version/"; done
printf '%s\n' "$version" >"$outdir/cli/latest.txt"

if [ -n "$registry" ]; then
  echo "== publishing the npm packages to $registry =="
  for package in "$outdir"/npm/tovrel-cli-*.tgz "$outdir/npm/tovrel-$npm_version.tgz"; do
    npm publish --registry "$registry" --access public "$package" >/dev/null
    echo "published $(basename "$package")"
  done
fi

echo "== release $version in $outdir =="
(cd "$outdir" && ls -l "${assets[@]}" checksums.txt cli/latest.txt "cli/$version" npm)
