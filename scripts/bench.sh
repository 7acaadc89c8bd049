#!/bin/sh
# Builds and runs the benchmarks against the real stack, isolated like the integration tests.
set -eu
cd "$(dirname "$0")/.."
# The bench list adds a load generator and the reference PHP server.
TAVRIK_SETUP_BENCH=1 ./scripts/setup.sh
# Built as scripts/run.sh builds the daemon, optimised for size.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=MinSizeRel -DTAVRIK_BUILD_TESTS=OFF -DTAVRIK_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target site_bench scale_bench store_bench reload_bench php_bench coldstart_bench tavrikd \
  sitelist_bench load_bench idle_bench slowclient_bench snapshot_bench
./build-bench/bench/store_bench
./tests/isolate.sh ./build-bench/bench/site_bench "$@"
./tests/isolate.sh ./build-bench/bench/scale_bench
./tests/isolate.sh ./build-bench/bench/reload_bench
./tests/isolate.sh ./build-bench/bench/php_bench
./tests/isolate.sh ./build-bench/bench/coldstart_bench ./build-bench/cmd/tavrikd/tavrikd
./tests/isolate.sh ./build-bench/bench/sitelist_bench
./tests/isolate.sh ./build-bench/bench/load_bench
./tests/isolate.sh ./build-bench/bench/idle_bench ./build-bench/cmd/tavrikd/tavrikd
./build-bench/bench/slowclient_bench
./tests/isolate.sh ./build-bench/bench/snapshot_bench
