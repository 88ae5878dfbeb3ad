#!/usr/bin/env bash
# Builds what a fully static tovrel links, for one processor, from Debian's
# packages, and prints the directory holding it (a sysroot):
#
#   scripts/build-static-deps.sh amd64|arm64
#
# libcurl (HTTP and HTTPS only, OpenSSL, zlib, c-ares for name lookups) and
# libarchive (zlib only) are rebuilt from Debian's source packages, because
# Debian's own static libraries of them need libraries that cannot be
# linked statically (Kerberos, LDAP, nettle, ...). OpenSSL, zlib, libdeflate,
# utf8proc and c-ares are Debian's static libraries as packaged; GoogleTest,
# minizip and nlohmann/json come along for a test build, and cpp-httplib,
# compiled from its source package, for the tests and the local service.
# glibc and the C++ runtime are the compiler's (g++ for amd64,
# g++-aarch64-linux-gnu for arm64).
#
# Everything is fetched through a private APT set-up for this machine's
# Debian mirror (scripts/debian-apt.sh), so the system's packages and APT
# state are not touched, and the result is cached in
#   ${TOVREL_CACHE_DIR:-${XDG_CACHE_HOME:-~/.cache}/tovrel}/static-deps/<arch>-<key>
# where <key> is made from the versions of every package used, the
# compiler's version and this script: it is rebuilt only when one of them
# changes (older builds for the processor are removed then).
#
# Name lookups go through c-ares, which reads /etc/hosts and
# /etc/resolv.conf itself: a static glibc would load the system's NSS
# modules (built for another glibc) for getaddrinfo.
set -euo pipefail

if [ $# -ne 1 ] || { [ "$1" != amd64 ] && [ "$1" != arm64 ]; }; then
  echo "usage: scripts/build-static-deps.sh amd64|arm64" >&2
  exit 2
fi
arch=$1
cd "$(dirname "$0")/.."
repo=$(pwd)
. scripts/debian-apt.sh

case $arch in
  amd64) triplet=x86_64-linux-gnu ;;
  arm64) triplet=aarch64-linux-gnu ;;
esac
native=$(dpkg --print-architecture)
if [ "$arch" = "$native" ]; then
  cc=gcc
  host_args=()
else
  cc=$triplet-gcc
  host_args=(--host="$triplet")
fi
command -v "$cc" >/dev/null || { echo "build-static-deps.sh: $cc is missing (scripts/install-deps.sh release)" >&2; exit 1; }

cache=${TOVREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovrel}
mkdir -p "$cache/static-deps"
exec 9>"$cache/static-deps/.lock-$arch"
flock 9
debian_apt_init "$cache/apt" >&2

sources=(curl libarchive cpp-httplib)
binaries=(libssl-dev zlib1g-dev libdeflate-dev libutf8proc-dev libc-ares-dev libminizip-dev libgtest-dev
  libgmock-dev)
headers=(nlohmann-json3-dev)  # Architecture: all

# The key: what is built from, and how.
manifest=""
for p in "${sources[@]}"; do
  v=$(debian_source_version "$p")
  [ -n "$v" ] || { echo "build-static-deps.sh: the mirror has no source package $p" >&2; exit 1; }
  manifest+="source $p $v"$'\n'
done
for p in "${binaries[@]}"; do
  v=$(debian_binary_version "$p:$arch")
  [ -n "$v" ] || { echo "build-static-deps.sh: the mirror has no package $p:$arch" >&2; exit 1; }
  manifest+="binary $p:$arch $v"$'\n'
done
for p in "${headers[@]}"; do
  v=$(debian_binary_version "$p")
  [ -n "$v" ] || { echo "build-static-deps.sh: the mirror has no package $p" >&2; exit 1; }
  manifest+="binary $p $v"$'\n'
done
manifest+="compiler $($cc -dumpfullversion) $(dpkg-query -W -f='${Version}' "$( [ "$cc" = gcc ] && echo libc6-dev || echo "libc6-dev-$arch-cross")")"$'\n'
manifest+="recipe $(sha256sum "$0" scripts/debian-apt.sh | sha256sum | cut -c1-16)"$'\n'
key=$(printf '%s' "$manifest" | sha256sum | cut -c1-16)
out="$cache/static-deps/$arch-$key"
if [ -f "$out/manifest" ]; then
  echo "$out"
  exit 0
fi

echo "building the static libraries for $arch in $out" >&2
for old in "$cache/static-deps/$arch"-*; do
  [ -e "$old" ] && rm -rf "$old"
done
# Built in place (pkg-config's files name their final paths); "manifest",
# written last, marks a complete build.
work=$out
mkdir -p "$work/src" "$work/debs"
trap 'rm -rf "$work"' EXIT
sysroot="$work/sysroot"

# Debian's binary packages, unpacked.
(cd "$work/debs" && apt-get -qq download "${binaries[@]/%/:$arch}" "${headers[@]}") >&2
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done

# The sources, with Debian's patches applied.
(cd "$work/src" && apt-get -qq source "${sources[@]}" >/dev/null 2>"$work/source.log") ||
  { cat "$work/source.log" >&2; exit 1; }

# The flags Debian builds its own packages with (hardening included).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_HOST_ARCH=$arch
cflags="$(dpkg-buildflags --get CFLAGS) -ffile-prefix-map=$work/src=."
cppflags="$(dpkg-buildflags --get CPPFLAGS) -I$sysroot/usr/include -I$sysroot/usr/include/$triplet"
ldflags="$(dpkg-buildflags --get LDFLAGS) -L$sysroot/usr/lib/$triplet"

# pkg-config reads the sysroot alone; its files name the sysroot's paths.
relocate_pkgconfig() {
  local pc
  for pc in "$sysroot"/usr/lib/"$triplet"/pkgconfig/*.pc "$sysroot"/usr/share/pkgconfig/*.pc; do
    [ -f "$pc" ] || continue
    # Some name their library directory without the multiarch part
    # (libdeflate's says /usr/lib), where the sysroot has nothing.
    sed -i -e "s#^libdir=\(\${prefix}\|/usr\)/lib\$#libdir=/usr/lib/$triplet#" \
      -e "s#^\([A-Za-z_]*\)=/usr#\1=$sysroot/usr#" "$pc"
  done
  # Only static archives are linked: the shared libraries' links point at
  # files that are not unpacked.
  rm -f "$sysroot"/usr/lib/"$triplet"/*.so
}
relocate_pkgconfig
export PKG_CONFIG=pkg-config
export PKG_CONFIG_LIBDIR="$sysroot/usr/lib/$triplet/pkgconfig:$sysroot/usr/share/pkgconfig"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

jobs=$(nproc 2>/dev/null || echo 2)
common=("${host_args[@]}" --prefix=/usr --libdir="/usr/lib/$triplet" --disable-shared --enable-static
  --disable-dependency-tracking CC="$cc" CFLAGS="$cflags" CPPFLAGS="$cppflags" LDFLAGS="$ldflags")

build_curl() {
  cd "$work"/src/curl-*/
  ./configure "${common[@]}" --with-openssl --with-zlib --enable-ares --without-ca-bundle --without-ca-path \
    --without-ca-fallback --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher \
    --disable-mqtt --disable-manual --disable-ntlm --disable-ntlm-wb --without-libpsl --without-libidn2 \
    --without-nghttp2 --without-brotli --without-zstd --without-librtmp --without-libssh2 --without-gssapi \
    --disable-netrc --disable-doh
  make -C lib -j"$jobs"
  make -C lib install DESTDIR="$sysroot"
  make -C include install DESTDIR="$sysroot"
  make install-pkgconfigDATA DESTDIR="$sysroot"
}

build_libarchive() {
  cd "$work"/src/libarchive-*/
  # Debian's patches change configure.ac; Debian regenerates it too.
  autoreconf -fi
  ./configure "${common[@]}" --with-zlib --without-iconv --without-bz2lib --without-libb2 --without-lz4 \
    --without-zstd --without-lzma --without-cng --without-openssl --without-nettle --without-mbedtls --without-xml2 \
    --without-expat --disable-acl --disable-xattr --disable-bsdtar --disable-bsdcpio --disable-bsdcat
  make -j"$jobs" libarchive.la
  make install-libLTLIBRARIES install-includeHEADERS install-pkgconfigDATA DESTDIR="$sysroot"
}

# cpp-httplib split into a header and one compiled file by its own script,
# as Debian's package does (without Brotli), for a test build's loopback
# servers and the local service.
build_httplib() {
  cd "$work"/src/cpp-httplib-*/
  python3 ./split.py -o split
  ${cc/gcc/g++} $cppflags $cflags -std=c++17 -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT \
    -c split/httplib.cc -o httplib.o
  ${cc/gcc/ar} rcs libcpp-httplib.a httplib.o
  install -D -m 644 split/httplib.h "$sysroot/usr/include/httplib.h"
  install -D -m 644 libcpp-httplib.a "$sysroot/usr/lib/$triplet/libcpp-httplib.a"
  cat >"$sysroot/usr/lib/$triplet/pkgconfig/cpp-httplib.pc" <<EOF
prefix=/usr
libdir=\${prefix}/lib/$triplet
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library
Version: $(debian_source_version cpp-httplib | sed 's/+.*//')
Requires.private: openssl zlib
Libs: -L\${libdir} -lcpp-httplib
Libs.private: -pthread
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
EOF
}

# The three are built side by side, each with its own log.
pids=()
for part in curl libarchive httplib; do
  (build_$part) >"$work/$part.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1 2; do
  part=$(echo curl libarchive httplib | cut -d' ' -f$((i + 1)))
  if ! wait "${pids[$i]}"; then
    cat "$work/$part.log" >&2
    echo "build-static-deps.sh: $part failed to build for $arch" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1
rm -f "$sysroot"/usr/lib/"$triplet"/*.la
relocate_pkgconfig

rm -rf "$work/src" "$work/debs"
printf '%s' "$manifest" >"$work/manifest"
trap - EXIT
echo "$out"
