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

# The cross tools, wine to run the tests, NSIS and the tools the installer is built with, and the
# sources of what is not built from a source package here.
tools="g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev dpkg-dev cmake pkg-config file
  googletest nlohmann-json3-dev libhowardhinnant-date-dev debian-archive-keyring nsis jq unzip zip"
# shellcheck disable=SC2086
if ! dpkg -s $tools >/dev/null 2>&1; then
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $tools
fi

# ---- Debian's source packages of the libraries, fetched through a private apt configuration ---
# Each is unpacked with Debian's patches applied (the security fixes are among them) and built
# from that tree; a bare upstream tarball is never built. apt checks every file it fetches against
# the archive's signed source lists, and dpkg-source checks the digests listed in the .dsc (and
# its signature where a keyring is installed). The versions built are kept in deps/$versions_name:
# a deps tree without that file (built from bare tarballs by an older version of this script), or
# naming other versions than the archive now offers, is built again.
packages="openssl curl libzip fmtlib cpp-httplib"
versions_name=windows-sources.txt
apt_dir=$deps/apt
downloads=$deps/downloads

apt_private() {  # apt_private <apt-get or apt-cache> <arguments...>
  program=$1
  shift
  "$program" -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources" \
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::pkgcache=" \
    -o "Dir::Cache::srcpkgcache=" "$@"
}

update_lists() {
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial"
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
  apt_private apt-get -q --error-on=any update >&2
}

listed_versions() {  # listed_versions <source package>: the versions the lists offer, newest first
  # shellcheck disable=SC2046
  set -- $(apt_private apt-cache -q showsrc --only-source "$1" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u)
  while [ $# -gt 0 ]; do
    newest=$1
    for v; do if dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi; done
    echo "$newest"
    rest=
    for v; do if [ "$v" != "$newest" ]; then rest="$rest $v"; fi; done
    # shellcheck disable=SC2086
    set -- $rest
  done
}

download() {  # download <source package> <version>: the .dsc, upstream tarball and Debian part
  # The .dsc alone first: a version whose files are gone fails before its tarball is fetched.
  (cd "$downloads" && apt_private apt-get -q source --only-source --dsc-only "$1=$2" >&2 &&
    apt_private apt-get -q source --only-source --download-only "$1=$2" >&2)
}

fetch_source() {  # fetch_source <source package>: prints "<package> <version>" of what it fetched
  # The newest version the lists name; when its files are gone (the mirror moved on to a newer
  # security update since the lists were read), the lists are read again and the newest tried
  # again; failing that, the newest older one the archive still lists (a warning says so).
  newest=$(listed_versions "$1" | head -n 1)
  if [ -n "$newest" ] && download "$1" "$newest"; then echo "$1 $newest"; return 0; fi
  update_lists || true
  newest=$(listed_versions "$1" | head -n 1)
  for version in $(listed_versions "$1"); do
    if download "$1" "$version"; then
      if [ "$version" != "$newest" ]; then
        echo "build-windows: warning: $1 $newest, the newest the archive lists, cannot be" \
          "fetched; using $version, the newest that can" >&2
      fi
      echo "$1 $version"
      return 0
    fi
  done
  echo "build-windows: no source package of $1 with Debian's patches could be fetched from" \
    "Debian's archive (bookworm, bookworm-updates, bookworm-security); its bare upstream" \
    "tarball is not built" >&2
  return 1
}

fetch_sources() {  # fetch_sources <versions file>: fetches every library, writes what it fetched
  mkdir -p "$downloads"
  : > "$1"
  for pkg in $packages; do fetch_source "$pkg" >> "$1" || return 1; done
  # Files of versions no longer built go.
  keep=$(while read -r pkg version; do
    dsc=${pkg}_${version#*:}.dsc
    echo "$dsc"
    awk '/^(Files|Checksums-[^:]*):/ { f = 1; next } /^[^ ]/ { f = 0 } f { print $NF }' \
      "$downloads/$dsc"
  done < "$1")
  for file in "$downloads"/*; do
    if ! echo "$keep" | grep -qxF "${file##*/}"; then rm -f "$file"; fi
  done
}

unpack() {  # unpack <source package>: the folder of its source, Debian's patches applied
  version=$(sed -n "s/^$1 //p" "$deps/$versions_name.new")
  dir=$deps/src/$1
  mkdir -p "$deps/src"
  dpkg-source --require-strong-checksums --no-copy -x "$downloads/${1}_${version#*:}.dsc" "$dir" >&2
  echo "$dir"
}

revert_patch() {  # revert_patch <source folder> <patch>: takes one of Debian's patches off again
  patch -s -R -p1 -d "$1" < "$1/debian/patches/$2"
  rm -rf "${1:?}/.pc/$2"
  grep -vxF "$2" "$1/.pc/applied-patches" > "$1/.pc/applied-patches.new" || true
  mv "$1/.pc/applied-patches.new" "$1/.pc/applied-patches"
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
  rm -rf "$prefix" "$stamp" "$deps/$options_name" "$deps/src"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/cmake"

  # OpenSSL: all of Debian's patches stay; besides the fixes they touch only Debian's own build
  # targets, manual sections, ELF symbol binding, 32-bit x86 PIC assembly, the sample
  # configuration and tests, none of which a mingw64 static build uses.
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
  src=$(unpack fmtlib)
  cmake_dep "$src" -DFMT_TEST=OFF -DFMT_DOC=OFF

  echo "build-windows: curl"
  src=$(unpack curl)
  # No certificate file or folder is built in: the build machine's paths mean nothing on Windows
  # (where one happens to exist it would hide the fault), so the client reads the system's store.
  # The last two of Debian's patches rename the library for its GnuTLS and NSS flavours; Debian
  # takes them off again for its OpenSSL flavour, and so does this build (which uses OpenSSL).
  for flavour in 99_nss.patch 90_gnutls.patch; do
    if grep -qxF "$flavour" "$src/.pc/applied-patches"; then revert_patch "$src" "$flavour"; fi
  done
  cmake_dep "$src" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_UNICODE=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF

  echo "build-windows: libzip"
  src=$(unpack libzip)
  cmake_dep "$src" -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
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
  echo "$options" > "$deps/$options_name"
  mv "$stamp.new" "$stamp"
}

stamp=$deps/$versions_name
# How the libraries are configured, beyond their versions: a deps tree built another way (curl with
# the build machine's certificate paths built in, by an older version of this script) is built again.
options_name=build-options.txt
options="curl without built-in certificate paths"
mkdir -p "$deps"
if update_lists && fetch_sources "$stamp.new"; then
  if ! cmp -s "$stamp.new" "$stamp" ||
    [ "$(cat "$deps/$options_name" 2>/dev/null)" != "$options" ]; then build_deps; fi
  rm -f "$stamp.new"
elif [ -f "$stamp" ]; then
  echo "build-windows: warning: Debian's archive could not be read or did not offer every" \
    "library (see above); using the libraries built before" >&2
else
  echo "build-windows: the libraries cannot be built without their patched sources from" \
    "Debian's archive (see above)" >&2
  exit 1
fi

echo "build-windows: Tavrik Server"
# Test discovery runs the test programs under wine in the build folder's prefix (see the
# toolchain file); one wine server serves them all and ends 30 seconds after the last.
WINEPREFIX=$build/wine WINEDEBUG=-all /usr/lib/wine/wineserver -p30 || true
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= \
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTAVRIK_WINDOWS_PREFIX="$prefix" \
  -DTAVRIK_BUILD_TESTS=ON ${TAVRIK_CCACHE:+-DCMAKE_CXX_COMPILER_LAUNCHER=ccache} >/dev/null
nice -n 10 cmake --build "$build" -j"$jobs"

# The Debian source packages in the programs, next to them and in the build folder: the
# libraries built here and the zlib that mingw-w64's Debian package supplies.
{
  echo "# Debian source packages built into the Windows programs"
  cat "$stamp"
  dpkg-query -W -f '${source:Package} ${source:Version}\n' libz-mingw-w64-dev
} > "$build/$versions_name.new"
mv "$build/$versions_name.new" "$build/$versions_name"
for dir in "$build/cmd/tavrikd" "$build/cmd/launcher"; do
  if [ -d "$dir" ]; then cp "$build/$versions_name" "$dir/"; fi
done
echo "build-windows: built from these Debian source packages ($build/$versions_name):"
grep -v '^#' "$build/$versions_name" | sed 's/^/  /'
