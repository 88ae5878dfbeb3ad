#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [seconds] [target...]
#
# Builds the fuzz targets (fuzz/) and runs each one (or the named ones) under
# AFL++ for `seconds` (default 60), starting from its seed corpus. Then every
# input the fuzzer kept is replayed through the same targets built with
# AddressSanitizer and UndefinedBehaviorSanitizer, which see memory errors
# that do not crash. Fails on any crash, hang (more than 1 s on one input),
# input needing more than 256 MiB, or sanitizer report, and prints the path
# of each such input. Ends with a table of executions, paths, edges,
# seconds and findings per target, with totals.
#
# The instrumentation is GCC's own (-fsanitize-coverage=trace-pc) feeding
# AFL++'s coverage map, linked with AFL++'s runtime for the fork server,
# persistent mode and test cases in shared memory (see fuzz/driver.cc).
# Everything stays under build/fuzz/findings/<target>; replay an input with
#   build/fuzz-replay/fuzz/tovrel_fuzz_<target> <file>...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
case "$seconds" in '' | *[!0-9]*) echo "fuzz.sh: seconds must be a whole number, got '$seconds'" >&2; exit 2 ;; esac

bash scripts/install-deps.sh fuzz

# target name, then the dictionary it fuzzes with (none after the colon)
all_targets=(
  project_link:json profile:json settings:json update_cache:json
  api_envelope:json api_records:json http_error:json version:
  extract_zip:archive extract_targz:archive cli:cli deploy_output:terminal service_text:terminal
)
selected=()
for entry in "${all_targets[@]}"; do
  if [ $# -eq 0 ] || [[ " $* " == *" ${entry%%:*} "* ]]; then selected+=("$entry"); fi
done
if [ ${#selected[@]} -eq 0 ]; then echo "fuzz.sh: no such target: $*" >&2; exit 2; fi

jobs=$(nproc 2>/dev/null || echo 2)
build=build/fuzz
replay=build/fuzz-replay
configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTOVREL_WERROR=ON -DTOVREL_BUILD_TESTS=OFF -DTOVREL_BUILD_BENCH=OFF \
    -DTOVREL_BUILD_FUZZ=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target tovrel_fuzz_targets
}
configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVREL_FUZZ_AFL_RUNTIME="${AFL_PATH:-/usr/lib/afl}/afl-compiler-rt.o"
# The replay build's libraries are those of any sanitizer build: one made
# already (TOVREL_FUZZ_REPLAY_LIBS, as scripts/test.sh passes its own) is
# linked instead of compiling them again.
replay_libs=()
if [ -n "${TOVREL_FUZZ_REPLAY_LIBS:-}" ]; then
  replay_libs=(-DTOVREL_PREBUILT_LIBS="$(cd "$TOVREL_FUZZ_REPLAY_LIBS" && pwd)")
fi
configure "$replay" -DCMAKE_BUILD_TYPE=Debug -DTOVREL_SANITIZE=ON -DTOVREL_PREBUILT_LIBS= "${replay_libs[@]}"

findings=$build/findings
rm -rf "$findings"
mkdir -p "$findings"

# The machine's crash handler and CPU settings are not ours to change, and
# the fuzzer shares the machine: no core pinning.
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_FAST_CAL=1

stat_of() { sed -n "s/^$2 *: *//p" "$1" | head -n 1; }

failed=0
finding() {
  echo "FINDING ($1, $2): $3" >&2
  failed=1
}

# Replays the inputs of a target's queue through the sanitizer build: all in
# one process, and one by one only when that fails, to name the inputs.
# Prints how many failed (1 when only the run of them all together did).
replay_queue() {
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  local name=$1 out=$2 program=$replay/fuzz/tovrel_fuzz_$1 count=0
  local inputs=("$out"/default/queue/id:*)
  if [ ! -e "${inputs[0]}" ] || "$program" "${inputs[@]}" >"$out/replay.log" 2>&1; then
    echo 0
    return
  fi
  for input in "${inputs[@]}"; do
    if ! "$program" "$input" >>"$out/replay.log" 2>&1; then
      echo "FINDING ($name, sanitizer): $input" >&2
      count=$((count + 1))
    fi
  done
  if [ "$count" -eq 0 ]; then
    echo "FINDING ($name, sanitizer): the queue replayed in one process; see $out/replay.log" >&2
    count=1
  fi
  echo "$count"
}

rows=()
for entry in "${selected[@]}"; do
  name=${entry%%:*}
  dict=${entry#*:}
  out=$findings/$name
  mkdir -p "$out/tmp"
  dict_args=()
  if [ -n "$dict" ]; then dict_args=(-x "fuzz/dict/$dict.dict"); fi
  echo "== fuzz $name (${seconds}s) =="
  if ! TMPDIR="$PWD/$out/tmp" afl-fuzz -i "fuzz/corpus/$name" -o "$out" "${dict_args[@]}" -t 1000 -m 256 \
    -V "$seconds" -- "$build/fuzz/tovrel_fuzz_$name" >"$out/afl.log" 2>&1; then
    echo "afl-fuzz failed for $name; the end of its log ($out/afl.log):" >&2
    tail -n 20 "$out/afl.log" >&2
    failed=1
    rows+=("$name - - - - - - -")
    continue
  fi
  stats=$out/default/fuzzer_stats
  for input in "$out"/default/crashes/id:*; do [ -e "$input" ] && finding "$name" crash "$input"; done
  for input in "$out"/default/hangs/id:*; do [ -e "$input" ] && finding "$name" hang "$input"; done
  sanitizer=$(TMPDIR="$PWD/$out/tmp" replay_queue "$name" "$out")
  [ "$sanitizer" -eq 0 ] || failed=1
  rm -rf "$out/tmp"
  rows+=("$name $(stat_of "$stats" execs_done) $(stat_of "$stats" corpus_count) $(stat_of "$stats" edges_found)\
 $(stat_of "$stats" run_time) $(stat_of "$stats" saved_crashes) $(stat_of "$stats" saved_hangs) $sanitizer")
done

echo
echo "== fuzz summary =="
{
  echo "target executions paths edges seconds crashes hangs sanitizer"
  printf '%s\n' "${rows[@]}"
  printf '%s\n' "${rows[@]}" | awk '$2 != "-" { e += $2; p += $3; s += $5; c += $6; h += $7; a += $8 }
    END { printf "total %d %d - %d %d %d %d\n", e, p, s, c, h, a }'
} | awk '{ printf "%-14s %12s %7s %7s %8s %8s %6s %10s\n", $1, $2, $3, $4, $5, $6, $7, $8 }' |
  tee "$findings/summary.txt"

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found crashes, hangs or sanitizer reports, or a target did not run (see above)" >&2
  exit 1
fi
