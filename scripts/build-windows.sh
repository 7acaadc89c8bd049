#!/bin/sh
# Cross-builds the Windows programs (tavrikd.exe, launcher.exe) and the unit tests with mingw-w64.
# The libraries come from Debian's source packages and are built once into <build>/deps (skipped
# when present); the machine's own apt setup is not touched (source lists live in a private
# folder). Usage: scripts/build-windows.sh [build folder, default build-windows]
set -eu
export DEBIAN_FRONTEND=noninteractive

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)
deps=$build/deps
prefix=$deps/prefix
jobs=${TAVRIK_JOBS:-2}
host=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64.cmake

# The cross tools, wine to run the tests, and the sources of what is not built from a source
# package here.
tools="g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev dpkg-dev cmake pkg-config file
  googletest nlohmann-json3-dev libhowardhinnant-date-dev debian-archive-keyring"
# shellcheck disable=SC2086
if ! dpkg -s $tools >/dev/null 2>&1; then
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $tools
fi

# ---- Debian's sources of the libraries, fetched through a private apt configuration ---------
fetch_sources() {
  apt_dir=$deps/apt
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$deps/src"
  cat > "$apt_dir/sources/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  set -- -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources" \
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  apt-get "$@" -q update
  # Only the upstream tarballs are used; a Debian part that cannot be fetched (a security update
  # already superseded on the mirror) does not matter.
  (cd "$deps/src" && apt-get "$@" -q source --download-only openssl curl libzip fmtlib cpp-httplib) ||
    true
}

unpack() {  # unpack <source package>: the folder of its upstream tarball
  tarball=$(ls "$deps/src/$1"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1)
  if [ -z "$tarball" ]; then
    echo "build-windows: the source of $1 could not be fetched" >&2
    exit 1
  fi
  dir=$deps/src/$1
  rm -rf "$dir" && mkdir -p "$dir"
  tar -xf "$tarball" -C "$dir" --strip-components=1
  echo "$dir"
}

cmake_dep() {  # cmake_dep <source folder> <options...>
  src=$1
  shift
  cmake -S "$src" -B "$src/_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTAVRIK_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  nice -n 10 cmake --build "$src/_build" -j"$jobs" >/dev/null
  cmake --install "$src/_build" >/dev/null
}

build_deps() {
  rm -rf "$prefix"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/cmake"
  fetch_sources

  echo "build-windows: OpenSSL"
  src=$(unpack openssl)
  # Only what curl's TLS and our hashes and random numbers use: no engines, no loadable modules,
  # no legacy provider and none of the protocols and ciphers nothing here speaks.
  (cd "$src" && ./Configure mingw64 no-shared no-tests no-engine no-module no-legacy no-makedepend \
      no-comp no-cmp no-cms no-ts no-srp no-gost no-idea no-seed no-camellia no-aria no-whirlpool \
      no-mdc2 no-sm2 no-sm3 no-sm4 \
      --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib >/dev/null &&
    nice -n 10 make -j"$jobs" build_libs >/dev/null && make install_dev >/dev/null)

  echo "build-windows: fmt"
  cmake_dep "$(unpack fmtlib)" -DFMT_TEST=OFF -DFMT_DOC=OFF

  echo "build-windows: curl"
  cmake_dep "$(unpack curl)" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_UNICODE=ON

  echo "build-windows: libzip"
  cmake_dep "$(unpack libzip)" -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF

  echo "build-windows: GoogleTest"
  rm -rf "$deps/googletest" && cp -r /usr/src/googletest "$deps/googletest"
  cmake_dep "$deps/googletest" -Dgtest_disable_pthreads=OFF

  # Header-only: cpp-httplib's single header from its source package; JSON and date from the
  # machine's (architecture-independent) headers.
  src=$(unpack cpp-httplib)
  cp "$src/httplib.h" "$prefix/include/"
  cat > "$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
Name: cpp-httplib
Description: single-header HTTP library
Version: 0.11.4
Cflags: -I\${includedir}
Libs: -lws2_32 -lcrypt32
PC
  cp -r /usr/include/nlohmann /usr/include/date "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$prefix/.complete"
}

[ -f "$prefix/.complete" ] || build_deps

echo "build-windows: Tavrik Server"
# Test discovery runs the test programs under wine in the build folder's prefix (see the
# toolchain file); one wine server serves them all and ends 30 seconds after the last.
WINEPREFIX=$build/wine WINEDEBUG=-all /usr/lib/wine/wineserver -p30 || true
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= \
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTAVRIK_WINDOWS_PREFIX="$prefix" \
  -DTAVRIK_BUILD_TESTS=ON ${TAVRIK_CCACHE:+-DCMAKE_CXX_COMPILER_LAUNCHER=ccache} >/dev/null
nice -n 10 cmake --build "$build" -j"$jobs"
