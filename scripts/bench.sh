#!/bin/sh
# Builds and runs the benchmarks against the real stack, isolated like the integration tests.
set -eu
cd "$(dirname "$0")/.."
# Another apt-get or dpkg may hold the package database: wait for it to finish.
wait_for_apt() {
  while pgrep -f 'apt-get|dpkg' >/dev/null 2>&1; do sleep 5; done
}
wait_for_apt
./scripts/setup.sh
# What only the benchmarks use: a load generator, the reference PHP server and Debian's
# WordPress with its default theme for the real application's page.
wait_for_apt
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  wrk php8.2-fpm wordpress wordpress-theme-twentytwentythree
# Debian starts its own php-fpm on install; the benchmarks run private ones.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet php8.2-fpm 2>/dev/null; then
  systemctl stop php8.2-fpm || true
fi
if [ -x /etc/init.d/php8.2-fpm ]; then /etc/init.d/php8.2-fpm stop >/dev/null 2>&1 || true; fi
# Built as scripts/run.sh builds the daemon, optimised for size.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=MinSizeRel -DTAVRIK_BUILD_TESTS=OFF -DTAVRIK_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target site_bench scale_bench store_bench reload_bench php_bench coldstart_bench tavrikd \
  sitelist_bench load_bench idle_bench slowclient_bench snapshot_bench wordpress_bench logtail_bench
./build-bench/bench/store_bench
./tests/isolate.sh ./build-bench/bench/site_bench "$@"
./tests/isolate.sh ./build-bench/bench/scale_bench
./tests/isolate.sh ./build-bench/bench/reload_bench
./tests/isolate.sh ./build-bench/bench/php_bench
./tests/isolate.sh ./build-bench/bench/wordpress_bench ./build-bench/cmd/tavrikd/tavrikd
./tests/isolate.sh ./build-bench/bench/coldstart_bench ./build-bench/cmd/tavrikd/tavrikd
./tests/isolate.sh ./build-bench/bench/sitelist_bench
./tests/isolate.sh ./build-bench/bench/load_bench
./tests/isolate.sh ./build-bench/bench/idle_bench ./build-bench/cmd/tavrikd/tavrikd
./build-bench/bench/slowclient_bench
./tests/isolate.sh ./build-bench/bench/snapshot_bench
./build-bench/bench/logtail_bench
