#!/bin/sh
# Installs what the tests need, builds everything and runs every test suite: the Linux suites,
# then the Windows programs cross-built and their suites run under wine. Fails if either fails.
# Arguments go to CTest and select among the Linux suites only; "-L windows" runs only the
# Windows suites.
set -eu
cd "$(dirname "$0")/.."
case " $* " in
*" -L windows "*) exec ./scripts/test-windows.sh ;;
esac
TAVRIK_SETUP_TEST=1 ./scripts/setup.sh
cmake -S . -B build -DTAVRIK_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)"
status=0
(cd build && ctest --output-on-failure "$@") || status=$?
if [ -d build/ui-screenshots ]; then echo "Dashboard screenshots: $(pwd)/build/ui-screenshots"; fi
if [ $# -eq 0 ]; then
  echo "Windows build and its suites under wine"
  ./scripts/test-windows.sh || status=1
fi
exit $status
