#!/usr/bin/env bash
# Installs every Debian package that building, testing, the demo and making
# a release need (dpkg-dev computes the .deb's dependencies; groff, zsh and
# fish check the generated man pages and completion scripts; jq runs the
# README's CI job script in its test); with the argument "fuzz", also what
# scripts/fuzz.sh needs (AFL++); for the other arguments see below.
# Idempotent: does nothing when everything is present; otherwise runs
# apt-get update once and installs what is missing, non-interactively.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev zlib1g-dev libminizip-dev libdeflate-dev
  libutf8proc-dev libcpp-httplib-dev libssl-dev libgtest-dev libgmock-dev
  libarchive-tools zip unzip python3 openssl clang-format jq
  dpkg-dev groff-base zsh fish
)
if [ "${1:-}" = "fuzz" ]; then
  packages+=(afl++)
fi
# "release": what scripts/release.sh and its tests need beyond that (the
# arm64 cross compiler, autotools for the libraries it rebuilds, lintian);
# "release-platforms": also what scripts/test-release-platforms.sh needs
# (qemu-user for arm64 programs, debootstrap for Debian chroots);
# "bench": hyperfine; "windows": what the Windows build and its tests under
# Wine need (scripts/build-windows-deps.sh): the mingw-w64 cross compiler
# with its zlib, Wine, wixl for the installer package (msitools' msiinfo
# reads it back in the release tests), and dpkg-dev, which unpacks the
# Debian source packages built for Windows.
# Node.js and npm (for the npm packages) come from Debian only where the
# machine has no Node.js of its own.
case "${1:-}" in
  release) packages+=(autoconf automake libtool g++-aarch64-linux-gnu lintian) ;;
  release-platforms) packages+=(autoconf automake libtool g++-aarch64-linux-gnu lintian qemu-user-static debootstrap) ;;
  bench) packages+=(hyperfine) ;;
  windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wixl msitools) ;;
esac
if [[ ${1:-} == release* ]] && ! command -v npm >/dev/null; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
