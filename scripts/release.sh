#!/usr/bin/env bash
# Builds a release of tovrel and writes everything that is published for it:
#
#   scripts/release.sh VERSION OUTDIR          (for example v0.4.5 dist)
#
#   OUTDIR/tovrel_linux_amd64.tar.gz    the program, its man pages and completion scripts
#   OUTDIR/tovrel_<version>_amd64.deb   the Debian package (version without the "v")
#   OUTDIR/checksums.txt                "<sha256>  <file name>" for the two
#   OUTDIR/cli/latest.txt               the release mirror: the newest version,
#   OUTDIR/cli/<VERSION>/...            and the three files above under it
#
# The three files at the top are the assets of the GitHub release VERSION.
# OUTDIR/cli is what the release mirror serves under its /cli directory (a
# mirror keeps the versions it already has, so an OUTDIR may be reused), and
# `tovrel-devserver --releases OUTDIR/cli` serves it as both the mirror and
# GitHub. The processor name is the build machine's (amd64 on x86-64).
#
# The program is built optimised and stripped, with the C++ runtime linked
# in, in a build tree of its own: TOVREL_RELEASE_BUILD_DIR, by default
# build/release. With TOVREL_RELEASE_PREBUILT=DIR, the package libraries of
# the built tree DIR are linked instead of being compiled again, so only the
# version, the entry point and the page generator are compiled (the release
# test does this with the test build).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: scripts/release.sh VERSION OUTDIR" >&2
  exit 2
fi
version=$1
outdir=$2
[[ $version == v* ]] || version="v$version"
if ! [[ $version =~ ^v[0-9]+\.[0-9]+(\.[0-9]+)?([-+][0-9A-Za-z.+-]+)?$ ]]; then
  echo "release.sh: $1 is not a version such as v1.2.3" >&2
  exit 2
fi

mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/install-deps.sh

build=${TOVREL_RELEASE_BUILD_DIR:-build/release}
prebuilt=()
if [ -n "${TOVREL_RELEASE_PREBUILT:-}" ]; then
  prebuilt=(-DTOVREL_PREBUILT_LIBS="$(cd "$TOVREL_RELEASE_PREBUILT" && pwd)")
fi
echo "== building tovrel $version in $build =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVREL_VERSION="$version" \
  -DTOVREL_STATIC_RUNTIME=ON -DTOVREL_BUILD_TESTS=OFF -DTOVREL_BUILD_BENCH=OFF -DTOVREL_BUILD_DEVSERVER=OFF \
  -DTOVREL_ZSH_COMPLETION_DIR=share/zsh/vendor-completions -DTOVREL_PREBUILT_LIBS= "${prebuilt[@]}" >/dev/null
cmake --build "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-release-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Archives carry the time of the release's commit, so building the same
# commit twice gives the same files.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

echo "== packing =="
# The installed tree, program stripped, is the source of both packages.
cmake --install "$build" --prefix "$work/stage" --strip >/dev/null
arch=$(dpkg --print-architecture)
tarball="tovrel_linux_${arch}.tar.gz"
mkdir -p "$work/tar/man/man1" "$work/tar/completions"
cp "$work/stage/bin/tovrel" "$work/tar/tovrel"
cp "$work/stage/share/man/man1/"*.1 "$work/tar/man/man1/"
cp "$work/stage/share/bash-completion/completions/tovrel" "$work/tar/completions/tovrel.bash"
cp "$work/stage/share/zsh/vendor-completions/_tovrel" "$work/tar/completions/_tovrel"
cp "$work/stage/share/fish/vendor_completions.d/tovrel.fish" "$work/tar/completions/tovrel.fish"
tar -C "$work/tar" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" -cf - . |
  gzip -9n >"$work/$tarball"

(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
debs=("$work"/deb/tovrel_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "release.sh: cpack did not make one .deb" >&2
  exit 1
fi
deb=$(basename "${debs[0]}")

rm -f "$outdir"/tovrel_*.deb
cp "$work/$tarball" "${debs[0]}" "$outdir/"
(cd "$outdir" && sha256sum "$tarball" "$deb" >checksums.txt)

mkdir -p "$outdir/cli/$version"
cp "$outdir/$tarball" "$outdir/$deb" "$outdir/checksums.txt" "$outdir/cli/$version/"
printf '%s\n' "$version" >"$outdir/cli/latest.txt"

echo "== release $version in $outdir =="
(cd "$outdir" && ls -l "$tarball" "$deb" checksums.txt cli/latest.txt "cli/$version")
