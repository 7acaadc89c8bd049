#!/bin/sh
# Builds and runs the benchmarks against the real stack, isolated like the integration tests.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVRIK_BUILD_TESTS=OFF -DTAVRIK_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target site_bench store_bench
./build-bench/bench/store_bench
exec ./tests/isolate.sh ./build-bench/bench/site_bench "$@"
