#!/usr/bin/env bash
# Builds the libraries and tools that the Windows build of tovrel and its
# tests under Wine need, for x86-64 Windows with mingw-w64, from Debian's
# source packages of this machine's release:
#   curl (Schannel, HTTP and HTTPS only), libarchive (zip, tar and gzip
#   through zlib), libdeflate, utf8proc, googletest with gmock, minizip
#   (from zlib's source), cpp-httplib's single header (no TLS), and git.exe
#   with a small sh.exe that runs the commands git hands to a shell (git
#   starts upload-pack and receive-pack that way for a local repository).
# nlohmann/json is copied from the installed Debian package (headers only);
# zlib itself is Debian's libz-mingw-w64-dev.
#
# Everything goes into a cache outside the build tree, one directory per key
# made of the source package versions, the compiler's version and this
# script's own text, so it is built again only when one of them changes:
#   ${TOVREL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovrel-windows-deps}/<key>
# The last line printed is that directory (the prefix that
# cmake/toolchain-mingw-w64-x86_64.cmake reads as TOVREL_WINDOWS_DEPS).
#
# Usage: build-windows-deps.sh [--print-prefix]
#   --print-prefix  print the prefix for the current key and exit (1 when it
#                   has not been built)
# JOBS sets the parallel jobs (default: nproc).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

print_only=0
if [ "${1:-}" = "--print-prefix" ]; then print_only=1; fi

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cache=${TOVREL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovrel-windows-deps}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
sources=(curl libarchive libdeflate utf8proc googletest zlib cpp-httplib git)

log() { echo "build-windows-deps: $*" >&2; }

if [ "$print_only" = 0 ]; then
  bash "$here/install-deps.sh" windows
fi

# A private apt configuration that knows the source packages of the mirrors
# this machine is set up with (deb-src beside each deb entry), so nothing in
# /etc/apt changes.
apt_dir=$cache/apt
setup_apt() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d"
  : >"$apt_dir/sources.list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # deb822: every stanza whose Types has deb also gets deb-src.
    sed -e '/^#/d' -e 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >>"$apt_dir/sources.list"
  fi
  cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir";
Dir::Cache::Archives "$apt_dir/archives";
Dir::Cache::srcpkgcache "";
Dir::Cache::pkgcache "";
APT::Sandbox::User "root";
EOF
}

papt() { APT_CONFIG=$apt_dir/apt.conf "$@"; }

setup_apt
# The source lists are fetched once a day at most.
stamp=$apt_dir/updated
if [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; then
  if [ "$print_only" = 1 ] && [ -e "$stamp" ]; then :; else
    log "updating the source package lists"
    papt apt-get update -qq
    touch "$stamp"
  fi
fi

# The source packages are downloaded (not unpacked) into a directory kept
# beside the builds; apt skips files it already has. Each package's newest
# version that the mirror serves is taken (a mirror may list a version in
# its index and not hold its files).
srcs=$cache/sources
mkdir -p "$srcs"
declare -A version
for p in "${sources[@]}"; do
  for v in $(papt apt-cache showsrc --only-source "$p" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
    dsc=${p}_${v#*:}.dsc
    if [ -f "$srcs/$dsc" ] && [ "$print_only" = 1 ]; then version[$p]=$v; break; fi
    if [ "$print_only" = 0 ] && (cd "$srcs" && papt apt-get source -qq --download-only "$p=$v" >/dev/null 2>&1); then
      version[$p]=$v
      break
    fi
  done
  if [ -z "${version[$p]:-}" ]; then
    log "cannot fetch the source package $p from the configured mirrors"
    exit 1
  fi
done

key_text=$(
  for p in "${sources[@]}"; do echo "$p ${version[$p]}"; done
  dpkg-query -W -f='${Package} ${Version}\n' nlohmann-json3-dev libz-mingw-w64-dev g++-mingw-w64-x86-64-posix
  cat "$0" "$here/windows/sh.c"
)
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix=$cache/$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
if [ "$print_only" = 1 ]; then
  log "not built yet: $prefix"
  exit 1
fi

started=$(date +%s)
work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work/src" "$prefix"
printf '%s\n' "$key_text" | head -n $((${#sources[@]} + 3)) >"$prefix/versions.txt"

for p in "${sources[@]}"; do
  dpkg-source -x --no-check "$srcs/${p}_${version[$p]#*:}.dsc" "$work/src/$p" >/dev/null
done
srcdir() { echo "$work/src/$1"; }
# The upstream part of a package's version (no epoch, no Debian revision),
# for the pkg-config files written here.
upstream() {
  local v=${version[$1]#*:}
  echo "${v%-*}"
}

cmake_cross=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_SYSTEM_NAME=Windows
  -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=$cc
  -DCMAKE_CXX_COMPILER=$cxx
  -DCMAKE_RC_COMPILER=$host-windres
  -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_PREFIX_PATH="$prefix"
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
)

# Configures, builds and installs one CMake project; its log goes to
# $work/<name>.log and is shown when a step fails. With only_target set, just
# that target is built and nothing installed (the caller installs).
cmake_build() {
  local name=$1 dir=$2; shift 2
  local logf=$work/$name.log
  log "building $name"
  if ! {
    cmake -S "$dir" -B "$work/build-$name" "${cmake_cross[@]}" "$@" &&
      if [ -n "${only_target:-}" ]; then
        cmake --build "$work/build-$name" -j "$jobs" --target "$only_target"
      else
        cmake --build "$work/build-$name" -j "$jobs" && cmake --install "$work/build-$name"
      fi
  } >"$logf" 2>&1; then
    tail -50 "$logf" >&2
    log "building $name failed; the whole log is $logf"
    exit 1
  fi
}

build_zlib_minizip() {
  local dir
  dir=$(srcdir zlib)/contrib/minizip
  log "building minizip"
  local objs=()
  for f in ioapi unzip zip iowin32; do
    $cc -O2 -c -I/usr/$host/include -o "$work/minizip-$f.o" "$dir/$f.c"
    objs+=("$work/minizip-$f.o")
  done
  $host-ar rcs "$prefix/lib/libminizip.a" "${objs[@]}"
  mkdir -p "$prefix/include/minizip"
  cp "$dir"/{ioapi,unzip,zip,iowin32}.h "$prefix/include/minizip/"
  cat >"$prefix/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefix
Name: minizip
Description: zip and unzip from zlib's contrib (static, for the tests)
Version: $(upstream zlib)
Requires: zlib
Libs: -L\${prefix}/lib -lminizip
Cflags: -I\${prefix}/include/minizip
EOF
}

build_libdeflate() {
  local dir
  dir=$(srcdir libdeflate)
  if [ -f "$dir/CMakeLists.txt" ]; then
    cmake_build libdeflate "$dir" -DLIBDEFLATE_BUILD_SHARED_LIB=OFF -DLIBDEFLATE_BUILD_GZIP=OFF
  else
    log "building libdeflate"
    make -C "$dir" -j "$jobs" CC=$cc AR=$host-ar libdeflatestatic.lib >"$work/libdeflate.log" 2>&1 ||
      { tail -30 "$work/libdeflate.log" >&2; exit 1; }
    cp "$dir/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
    cp "$dir/libdeflate.h" "$prefix/include/"
    cat >"$prefix/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$prefix
Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip (static)
Version: $(upstream libdeflate)
Libs: -L\${prefix}/lib -ldeflate
Cflags: -I\${prefix}/include
EOF
  fi
}

build_curl() {
  cmake_build curl "$(srcdir curl)" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_STATICLIB=ON -DBUILD_CURL_EXE=OFF \
    -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DENABLE_MANUAL=OFF
  # Users of the static library must say so to its header.
  sed -i -e 's/^Cflags: \(.*\)$/Cflags: \1 -DCURL_STATICLIB/' "$prefix/lib/pkgconfig/libcurl.pc"
}

build_libarchive() {
  # Only the static library is built (its CMake would build the DLL as well,
  # compiling everything twice).
  only_target=archive_static cmake_build libarchive "$(srcdir libarchive)" \
    -DENABLE_OPENSSL=OFF -DENABLE_CNG=ON -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_ZLIB=ON -DENABLE_BZip2=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_LibGCC=OFF \
    -DENABLE_ICONV=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF \
    -DENABLE_TEST=OFF -DENABLE_COVERAGE=OFF -DENABLE_WERROR=OFF \
    -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include \
    -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT=
  # (The last two answer the check whether mingw-w64's zlib was built with
  # the stdcall convention: it was not. A cross build cannot run the check.)
  local dir
  dir=$(srcdir libarchive)
  cp "$work/build-libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$dir/libarchive/archive.h" "$dir/libarchive/archive_entry.h" "$prefix/include/"
  # Users of the static library must say so to its header; its hashes come
  # from Windows' CNG (bcrypt).
  cat >"$prefix/lib/pkgconfig/libarchive.pc" <<EOF
prefix=$prefix
Name: libarchive
Description: library that can create and read several streaming archive formats (static)
Version: $(upstream libarchive)
Requires.private: zlib
Libs: -L\${prefix}/lib -larchive
Libs.private: -lbcrypt
Cflags: -I\${prefix}/include -DLIBARCHIVE_STATIC
EOF
}

build_utf8proc() {
  cmake_build utf8proc "$(srcdir utf8proc)" -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
  if [ ! -f "$prefix/lib/pkgconfig/libutf8proc.pc" ]; then
    cat >"$prefix/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$prefix
Name: libutf8proc
Description: UTF8 processing (static)
Version: $(upstream utf8proc)
Libs: -L\${prefix}/lib -lutf8proc
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
EOF
  fi
}

build_googletest() {
  cmake_build googletest "$(srcdir googletest)" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON
}

# cpp-httplib as its upstream single header, without TLS (the loopback test
# servers of the Windows tests speak plain HTTP); it needs Winsock.
install_httplib() {
  local dir
  dir=$(srcdir cpp-httplib)
  cp "$dir/httplib.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
Name: cpp-httplib
Description: A C++ HTTP server and client library (header only, no TLS)
Version: $(upstream cpp-httplib)
Libs: -lws2_32
Cflags: -I\${prefix}/include
EOF
}

install_nlohmann() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

# git.exe with what the tests run: init, add, commit, status, ls-files,
# rev-parse, clone and push between local repositories. No gettext, curl,
# expat, Perl, Python or Tcl; zlib from mingw-w64; linked statically.
build_git() {
  local dir
  dir=$(srcdir git)
  log "building git"
  # The Windows console check of Git for Windows' own shell is not needed
  # (and not buildable with mingw-w64's headers).
  sed -i -e 's/ -DDETECT_MSYS_TTY//' "$dir/config.mak.uname"
  # git names some Windows headers in mixed case (NTSecAPI.h), as Windows'
  # own file system does not mind; mingw-w64's are lower case. A directory
  # of forwarding headers bridges that.
  local fwd=$work/git-include h
  mkdir -p "$fwd"
  grep -rhoE '#include <[A-Za-z0-9_]*[A-Z][A-Za-z0-9_]*\.h>' --include='*.c' --include='*.h' "$dir" | sort -u |
    while read -r _ h; do
      h=${h#<} h=${h%>}
      local lower=${h,,}
      if [ -f "/usr/share/mingw-w64/include/$lower" ] && [ ! -f "/usr/share/mingw-w64/include/$h" ]; then
        echo "#include <$lower>" >"$fwd/$h"
      fi
    done
  local args=(
    uname_S=MINGW uname_O=MINGW uname_M=x86_64 uname_R=1 uname_V=1 MSYSTEM=MINGW64
    CC=$cc AR=$host-ar RC="$host-windres -O coff" CROSS_COMPILE=$host-
    prefix=/
    CFLAGS="-O2 -I$fwd" LDFLAGS="-static"
    NO_GETTEXT=YesPlease NO_CURL=YesPlease NO_EXPAT=YesPlease NO_TCLTK=YesPlease NO_PERL=YesPlease
    NO_PYTHON=YesPlease NO_ICONV=YesPlease NO_OPENSSL=YesPlease NO_GITWEB=YesPlease USE_LIBPCRE=
    NO_REGEX=YesPlease SKIP_DASHED_BUILT_INS=YesPlease INSTALL_SYMLINKS= SHELL_PATH=/bin/sh
  )
  # git.exe alone (every command used here is a built-in of it) and the
  # templates of `git init`; git's "all" would also build its test helpers,
  # fuzzers and other programs, a sixth more work.
  if ! { make -C "$dir" -j "$jobs" "${args[@]}" git.exe && make -C "$dir/templates" SHELL_PATH=/bin/sh; } \
    >"$work/git.log" 2>&1; then
    tail -40 "$work/git.log" >&2
    log "building git failed; the whole log is $work/git.log"
    exit 1
  fi
  # git finds its templates relative to its own directory
  # (bin/../share/git-core/templates).
  mkdir -p "$prefix/git/bin" "$prefix/git/share/git-core/templates"
  cp "$dir/git.exe" "$prefix/git/bin/"
  cp -r "$dir/templates/blt/." "$prefix/git/share/git-core/templates/"
  $cc -O2 -Wall -municode -static -o "$prefix/git/bin/sh.exe" "$here/windows/sh.c"
}

build_small() {
  build_zlib_minizip
  build_libdeflate
  build_utf8proc
  build_googletest
}

# Runs a step and logs how long it took.
timed() {
  local t0
  t0=$(date +%s)
  "$@"
  log "$1 took $(($(date +%s) - t0)) s"
}

mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
install_nlohmann
install_httplib
# The four groups do not depend on each other and run side by side: most of
# curl's and libarchive's time goes to their configure checks, which run one
# compiler at a time, so even on two cores they overlap well with compiling.
pids=()
for group in build_curl build_libarchive build_git build_small; do
  timed "$group" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" != 0 ]; then
  log "a library did not build (its log is named above)"
  exit 1
fi

rm -rf "$work"
touch "$prefix/.complete"
log "built in $(($(date +%s) - started)) s: $prefix"
# Older keys' builds are not needed any more.
for old in "$cache"/*/; do
  old=${old%/}
  case "$old" in "$prefix" | "$apt_dir") continue ;; esac
  if [ -f "$old/.complete" ]; then rm -rf "$old"; fi
done
echo "$prefix"
