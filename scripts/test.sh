#!/bin/sh
# Installs what the tests need, builds everything and runs every test suite.
set -eu
cd "$(dirname "$0")/.."
# "-L windows": the Windows programs and their suites, cross-built and run under wine.
case " $* " in
*" -L windows "*) exec ./scripts/test-windows.sh ;;
esac
TAVRIK_SETUP_TEST=1 ./scripts/setup.sh
cmake -S . -B build -DTAVRIK_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)"
cd build
status=0
ctest --output-on-failure "$@" || status=$?
if [ -d ui-screenshots ]; then echo "Dashboard screenshots: $(pwd)/ui-screenshots"; fi
exit $status
