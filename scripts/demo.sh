#!/usr/bin/env bash
# The main job on a fresh machine: install, build, and show the program.
# (Grows into the full sign-in, link, push and watch walkthrough against the
# local service.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVREL_BUILD_TESTS=OFF -DTOVREL_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo --target tovrel
./build/demo/tovrel --help
