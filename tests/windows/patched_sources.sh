#!/bin/sh
# The libraries in the Windows programs were built from Debian's source packages with Debian's
# patches applied (curl's tree carries a line its CVE-2023-38545 fix adds), and the versions file
# in the build folder and next to each program names each library's Debian version as unpacked.
# Usage: patched_sources.sh <deps folder> <build folder> <program.exe>...
set -eu
deps=$1
build=$2
shift 2
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

stamp=$deps/windows-sources.txt
if [ ! -s "$stamp" ]; then
  echo "FAILED: no versions file $stamp" >&2
  exit 1
fi

for pkg in openssl curl libzip fmtlib cpp-httplib; do
  tree=$deps/src/$pkg
  listed=$(sed -n "s/^$pkg //p" "$stamp")
  if [ "$(printf '%s\n' "$listed" | grep -c .)" -ne 1 ]; then
    fail "$stamp names $pkg $(printf '%s\n' "$listed" | grep -c .) times, not once"
    continue
  fi
  if [ ! -f "$tree/debian/changelog" ]; then
    fail "$tree is not an unpacked Debian source package"
    continue
  fi
  source=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Source)
  unpacked=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
  if [ "$source" = "$pkg" ] && [ "$unpacked" = "$listed" ]; then
    echo "ok: $pkg $listed, as unpacked"
  else
    fail "$stamp names $pkg $listed, the unpacked tree is $source $unpacked"
  fi
  case $unpacked in
  *-*) ;;
  *) fail "$pkg $unpacked has no Debian revision" ;;
  esac
  # Every patch in Debian's series is applied, except curl's for its GnuTLS and NSS flavours.
  sed -e 's/#.*//' -e 's/[[:space:]].*//' -e '/^$/d' "$tree/debian/patches/series" |
    while read -r patch; do
      case $pkg/$patch in
      curl/90_gnutls.patch | curl/99_nss.patch) wanted=no ;;
      *) wanted=yes ;;
      esac
      if grep -qxF "$patch" "$tree/.pc/applied-patches" 2>/dev/null; then applied=yes; else applied=no; fi
      if [ "$applied" != "$wanted" ]; then
        echo "FAILED: $pkg's $patch: applied $applied, should be $wanted" >&2
        exit 1
      fi
    done || failures=$((failures + 1))
done

cve_line='failf(data, "SOCKS5: the destination hostname is too long to be "'
if grep -qxF 'CVE-2023-38545.patch' "$deps/src/curl/debian/patches/series" &&
  grep -qF "$cve_line" "$deps/src/curl/lib/socks.c"; then
  echo "ok: curl's tree carries the fix for CVE-2023-38545"
else
  fail "curl's tree lacks the fix for CVE-2023-38545 (lib/socks.c)"
fi

# The build's file: the libraries' lines, then the zlib that mingw-w64's package supplies.
zlib=$(dpkg-query -W -f '${source:Package} ${source:Version}' libz-mingw-w64-dev)
expected=$(cat "$stamp" && echo "$zlib")
check_versions_file() {
  if [ "$(grep -v '^#' "$1" 2>/dev/null)" = "$expected" ]; then
    echo "ok: $1 names the libraries' versions"
  else
    fail "$1 does not name the libraries' versions as built"
  fi
}
check_versions_file "$build/windows-sources.txt"
for exe; do check_versions_file "$(dirname "$exe")/windows-sources.txt"; done
exit "$failures"
