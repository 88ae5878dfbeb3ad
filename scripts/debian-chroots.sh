#!/usr/bin/env bash
# Makes minimal Debian systems for the release tests (a .deb installed with
# dpkg in each), with debootstrap from this machine's Debian mirror, and
# prints one "SUITE=TARBALL" line for each:
#
#   scripts/debian-chroots.sh bullseye bookworm trixie
#
# Each is cached as a tar archive in
#   ${TOVREL_CACHE_DIR:-${XDG_CACHE_HOME:-~/.cache}/tovrel}/debian-chroots/<suite>-<point release>.tar
# and made again only when the mirror has a new point release of it. The
# archives are checked with this machine's Debian keyring: bookworm's
# debian-archive-keyring holds the trixie keys, and trixie's Release file is
# signed with the bookworm archive key as well, so no other keyring is
# needed. Needs root (debootstrap).
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: scripts/debian-chroots.sh SUITE..." >&2
  exit 2
fi
cd "$(dirname "$0")/.."
. scripts/debian-apt.sh

cache=${TOVREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovrel}
mkdir -p "$cache/debian-chroots"
debian_apt_init "$cache/apt" >&2
mirror=$(debian_mirror)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# The point release the mirror has of suite $1 (its Release file's Version).
point_release() {
  wget -qO- "$mirror/dists/$1/Release" | awk '/^Version:/ && !v { v = $2 } END { print v }'
}

make_chroot() {
  local suite=$1 tarball=$2
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-$suite-XXXXXX")
  if ! debootstrap --variant=minbase --keyring="$keyring" "$suite" "$dir" "$mirror" >"$tarball.log" 2>&1; then
    tail -n 20 "$tarball.log" >&2
    rm -rf "$dir"
    echo "debian-chroots.sh: debootstrap $suite from $mirror failed (log: $tarball.log)" >&2
    return 1
  fi
  rm -rf "$dir"/var/cache/apt/archives/*.deb "$dir"/var/lib/apt/lists/*
  tar -C "$dir" --numeric-owner -cf "$tarball.tmp" .
  mv "$tarball.tmp" "$tarball"
  rm -rf "$dir" "$tarball.log"
}

pids=()
lines=()
for suite in "$@"; do
  version=$(point_release "$suite")
  if [ -z "$version" ]; then
    echo "debian-chroots.sh: $mirror serves no $suite" >&2
    exit 1
  fi
  tarball="$cache/debian-chroots/$suite-$version.tar"
  lines+=("$suite=$tarball")
  [ -f "$tarball" ] && continue
  for old in "$cache/debian-chroots/$suite"-*.tar; do [ -e "$old" ] && rm -f "$old"; done
  echo "making a $suite $version system with debootstrap" >&2
  make_chroot "$suite" "$tarball" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || exit 1
printf '%s\n' "${lines[@]}"
