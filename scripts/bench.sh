#!/usr/bin/env bash
# Builds the benchmark programs (an optimised build in build/bench) and runs
# each in turn. They measure; they do not pass or fail. Run them with nothing
# else busy on the machine. bench/README.md says what each one measures and
# holds the figures measured so far.
#
#   scripts/bench.sh           every benchmark at its full size
#   scripts/bench.sh --quick   every benchmark at a small size, in a few minutes
set -euo pipefail
cd "$(dirname "$0")/.."

quick=()
if [ "${1:-}" = "--quick" ]; then
  quick=(--quick)
elif [ $# -gt 0 ]; then
  echo "usage: scripts/bench.sh [--quick]" >&2
  exit 2
fi

bash scripts/install-deps.sh
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVREL_BUILD_BENCH=ON -DTOVREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

link_sizes=()
if [ "${#quick[@]}" -gt 0 ]; then link_sizes=(10000 20000 60000); fi

echo "== bench_package =="
"$dir/bench/bench_package" "${quick[@]}"
echo "== bench_upload =="
"$dir/bench/bench_upload" "${quick[@]}"
echo "== bench_push =="
"$dir/bench/bench_push" "${quick[@]}" --tovrel "$dir/tovrel"
echo "== bench_push far from the service (100 ms round trip) =="
"$dir/bench/bench_push" "${quick[@]}" --tovrel "$dir/tovrel" --relay-delay-ms 50 --tls --deploy-seconds 4 --runs 1
echo "== bench_link =="
"$dir/bench/bench_link" "${link_sizes[@]}"
