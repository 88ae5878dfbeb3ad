#!/usr/bin/env bash
# Runs cross-built Windows programs under Wine, headless and in a Wine
# prefix of the project's own, so nothing of the user's ~/.wine is touched
# and no window or installer dialog ever opens.
#
# Usage:
#   wine-env.sh run PROGRAM [ARGS...]  run a Windows program (ctest's emulator)
#   wine-env.sh start                  make the prefix and start its server
#   wine-env.sh stop                   end the prefix's server and its programs
#   wine-env.sh env                    print the environment as shell exports
#
# The prefix is made on first use (wineboot, about 10 s) and kept in
# TOVREL_WINEPREFIX (default: "wine" beside the Windows libraries' builds, see
# scripts/build-windows-deps.sh). Wine gives the first Windows program its
# own USERPROFILE, APPDATA and TEMP (and no HOME), whatever the caller set; a
# Windows program that starts another with an environment of its own is not
# overridden, so tests set those for the programs they start. A persistent wineserver serves it, so each
# program starts in about 0.05 s instead of 0.5 s; `stop` ends it. git.exe
# (and the sh.exe that git needs for local pushes) from the Windows libraries'
# prefix is on the programs' search path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The prefix lives beside the libraries' builds; with TOVREL_WINDOWS_DEPS
# given (ctest's emulator gives it) it does not depend on HOME, which the
# tests change.
if [ -n "${TOVREL_WINDOWS_DEPS:-}" ]; then
  cache=$(dirname "$TOVREL_WINDOWS_DEPS")
else
  cache=${TOVREL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovrel-windows-deps}
fi
export WINEPREFIX=${TOVREL_WINEPREFIX:-$cache/wine}
# No debug channels, no Mono or Gecko (their installers would ask), no
# display: crash dialogs and the like stay closed.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

if [ -z "${TOVREL_WINDOWS_DEPS:-}" ]; then
  TOVREL_WINDOWS_DEPS=$(bash "$here/build-windows-deps.sh" --print-prefix 2>/dev/null || true)
fi
if [ -n "${TOVREL_WINDOWS_DEPS:-}" ] && [ -d "$TOVREL_WINDOWS_DEPS/git/bin" ]; then
  # Wine puts WINEPATH's entries after the system's own PATH.
  export WINEPATH="Z:${TOVREL_WINDOWS_DEPS//\//\\}\\git\\bin"
fi

# Makes the prefix once; concurrent callers wait for the first.
ensure_prefix() {
  if [ -f "$WINEPREFIX/.tovrel-ready" ]; then return; fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.tovrel-ready" ]; then
    rm -rf "$WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1 || true
    "$wineserver" -w
    touch "$WINEPREFIX/.tovrel-ready"
  fi
  flock -u 9
  exec 9>&-
}

# A wineserver that stays after its last program ends (one per prefix; a
# second start finds the first and leaves).
ensure_server() {
  "$wineserver" -p >/dev/null 2>&1 || true
}

case "${1:-}" in
  run)
    shift
    [ $# -ge 1 ] || { echo "usage: wine-env.sh run PROGRAM [ARGS...]" >&2; exit 2; }
    ensure_prefix
    ensure_server
    exec "$wine" "$@"
    ;;
  start)
    ensure_prefix
    ensure_server
    # The first program of a server's life starts Wine's own services
    # (winedevice and the like), which live as long as the server and keep
    # that program's standard handles: a program whose output someone reads
    # through a pipe (ctest listing a test program's tests) would seem never
    # to end. Started here with nothing attached.
    "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    "$wineserver" -k 2>/dev/null || true
    ;;
  env)
    for v in WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH WINEPATH; do
      if [ -n "${!v:-}" ]; then printf 'export %s=%q\n' "$v" "${!v}"; fi
    done
    echo "unset DISPLAY WAYLAND_DISPLAY"
    ;;
  *)
    echo "usage: wine-env.sh run PROGRAM [ARGS...] | start | stop | env" >&2
    exit 2
    ;;
esac
