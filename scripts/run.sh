#!/bin/sh
# Sets up everything on a fresh Debian 12 machine and runs Tavrik Server in the foreground
# (Ctrl+C stops it and the stack it started).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Optimised for size: the daemon spends most of its life idle, and its own code is a good part
# of its resident memory.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=MinSizeRel -DTAVRIK_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$(nproc)" --target tavrikd

# Browsers trust the sites' certificates once mkcert's local authority is installed.
mkcert -install || echo "warning: mkcert could not install its local certificate authority" >&2

base="${TAVRIK_BASE_DIR:-${HOME:-/root}/TavrikServer}"
./scripts/install-base.sh "$base"
export TAVRIK_BASE_DIR="$base"
exec ./build-release/cmd/tavrikd/tavrikd
