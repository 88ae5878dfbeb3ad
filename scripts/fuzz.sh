#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [seconds] [target...]
#
# Builds the fuzz targets (fuzz/) for AFL++ and runs each one under afl-fuzz
# for `seconds` (default 60), starting from its seed corpus. Fails when any
# target crashes, hangs (more than 1 s on one input) or needs more than
# 256 MiB, and prints the path of each such input. Ends with a table of
# executions, paths, seconds, crashes and hangs per target, with totals.
#
# The instrumentation is GCC's own (-fsanitize-coverage=trace-pc) feeding
# AFL++'s coverage map, linked with AFL++'s runtime for the fork server,
# persistent mode and test cases in shared memory (see fuzz/driver.cc).
# Findings stay under build/fuzz/findings/<target>/default/{crashes,hangs};
# replay one with: build/fuzz/fuzz/tovrel_fuzz_<target> <input file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
case "$seconds" in '' | *[!0-9]*) echo "fuzz.sh: seconds must be a whole number, got '$seconds'" >&2; exit 2 ;; esac

bash scripts/install-deps.sh fuzz

# target name, then the dictionary it fuzzes with
all_targets=(
  project_link:json profile:json settings:json update_cache:json
  api_envelope:json api_records:json http_error:json version:
  extract_zip:archive extract_targz:archive cli:cli deploy_output:terminal service_text:terminal
)
selected=()
for entry in "${all_targets[@]}"; do
  name=${entry%%:*}
  if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then selected+=("$entry"); fi
done
if [ ${#selected[@]} -eq 0 ]; then echo "fuzz.sh: no such target: $*" >&2; exit 2; fi

build=build/fuzz
runtime=${AFL_PATH:-/usr/lib/afl}/afl-compiler-rt.o
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVREL_WERROR=ON \
  -DTOVREL_BUILD_TESTS=OFF -DTOVREL_BUILD_BENCH=OFF -DTOVREL_BUILD_FUZZ=ON \
  -DTOVREL_FUZZ_AFL_RUNTIME="$runtime" >/dev/null
cmake --build "$build" -j "$jobs" --target tovrel_fuzz_targets

findings=$build/findings
rm -rf "$findings"
mkdir -p "$findings"

# The machine's crash handler and CPU settings are not ours to change, and
# the fuzzer shares the machine: no core pinning.
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export AFL_FAST_CAL=1

stat_of() { sed -n "s/^$2 *: *//p" "$1" | head -n 1; }

failed=0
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
    rows+=("$name - - - - - -")
    continue
  fi
  rm -rf "$out/tmp"
  stats=$out/default/fuzzer_stats
  crashes=$(stat_of "$stats" saved_crashes)
  hangs=$(stat_of "$stats" saved_hangs)
  rows+=("$name $(stat_of "$stats" execs_done) $(stat_of "$stats" corpus_count) $(stat_of "$stats" edges_found) $(stat_of "$stats" run_time) $crashes $hangs")
  for input in "$out"/default/crashes/id:* "$out"/default/hangs/id:*; do
    [ -e "$input" ] || continue
    echo "FINDING ($name): $input" >&2
    failed=1
  done
done

echo
echo "== fuzz summary =="
{
  echo "target executions paths edges seconds crashes hangs"
  printf '%s\n' "${rows[@]}"
  printf '%s\n' "${rows[@]}" | awk '$2 != "-" { e += $2; p += $3; s += $5; c += $6; h += $7 }
    END { printf "total %d %d - %d %d %d\n", e, p, s, c, h }'
} | awk '{ printf "%-14s %12s %7s %7s %8s %8s %6s\n", $1, $2, $3, $4, $5, $6, $7 }' | tee "$findings/summary.txt"

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found crashes or hangs, or a target did not run (see above)" >&2
  exit 1
fi
