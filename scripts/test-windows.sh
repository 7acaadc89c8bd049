#!/bin/sh
# Cross-builds the Windows programs and test suites (scripts/build-windows.sh) and runs the suites
# under wine, in the wine prefix of the build folder, as many at once as there are processors.
# Arguments go to CTest.
set -eu
cd "$(dirname "$0")/.."
build=$(pwd)/build-windows
./scripts/build-windows.sh "$build"
# One wine server for the whole run (each test would otherwise wait for its own to end); it
# ends 30 seconds after the last test.
WINEPREFIX=$build/wine WINEDEBUG=-all /usr/lib/wine/wineserver -p30 || true
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" -L windows "$@"
