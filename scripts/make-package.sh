#!/bin/sh
# Builds an update package of Tavrik Server from a build, and the manifest that announces it.
#
#   scripts/make-package.sh VERSION DOWNLOAD_BASE_URL [OUT_DIR] [BUILD_DIR]
#
# OUT_DIR (default: dist) receives "tavrik-server-VERSION.zip" (tavrikd, launcher and the ui
# folder at its top) and "version.json", whose download_url is DOWNLOAD_BASE_URL followed by the
# package name. BUILD_DIR defaults to build; from a Windows build (scripts/build-windows.sh, in
# build-windows) the package holds tavrikd.exe and launcher.exe instead, and windows-sources.txt,
# the Debian source packages of the libraries built into them. TAVRIK_RELEASE_NOTES, when set,
# become the release notes. Publish both files over HTTPS; the manifest's address is the
# TAVRIK_UPDATE_URL setting.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 VERSION DOWNLOAD_BASE_URL [OUT_DIR] [BUILD_DIR]" >&2
  exit 2
fi
version=$1
base_url=${2%/}
src=$(cd "$(dirname "$0")/.." && pwd)
out=${3:-dist}
build=${4:-$src/build}

case "$version" in
  ''|*[!0-9A-Za-z.+-]*) echo "make-package: bad version \"$version\"" >&2; exit 2 ;;
esac
case "$base_url" in
  https://*) ;;
  *) echo "make-package: the download address must be https" >&2; exit 2 ;;
esac
exe=
extra=
if [ -f "$build/cmd/tavrikd/tavrikd.exe" ]; then
  exe=.exe
  extra=$build/windows-sources.txt
  if [ ! -f "$extra" ]; then
    echo "make-package: no windows-sources.txt in $build (build it with scripts/build-windows.sh)" >&2
    exit 1
  fi
elif [ ! -x "$build/cmd/tavrikd/tavrikd" ]; then
  echo "make-package: no tavrikd in $build (build it first)" >&2
  exit 1
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/tavrik-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

cp "$build/cmd/tavrikd/tavrikd$exe" "$stage/tavrikd$exe"
if [ -f "$build/cmd/launcher/launcher$exe" ]; then
  cp "$build/cmd/launcher/launcher$exe" "$stage/launcher$exe"
fi
if [ -n "$extra" ]; then cp "$extra" "$stage/"; fi
if [ -d "$src/ui" ]; then cp -R "$src/ui" "$stage/ui"; fi
chmod 0755 "$stage/tavrikd$exe" "$stage/launcher$exe" 2>/dev/null || true

name="tavrik-server-$version.zip"
rm -f "$out/$name"
(cd "$stage" && zip -q -r -X "$out/$name" .)

sha=$(sha256sum "$out/$name" | cut -d' ' -f1)
size=$(stat -c %s "$out/$name")
published=$(date -u +%Y-%m-%dT%H:%M:%SZ)
# JSON string: backslashes, quotes and line breaks escaped.
json_string() {
  printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/\t/\\t/g' | awk 'BEGIN{ORS=""} NR>1{print "\\n"} {print}'
}
cat >"$out/version.json" <<JSON
{
  "product": "tavrik-server",
  "channel": "stable",
  "latest_version": "$version",
  "min_version": "",
  "published_at": "$published",
  "release_notes": "$(json_string "${TAVRIK_RELEASE_NOTES:-}")",
  "download_url": "$(json_string "$base_url/$name")",
  "zip_sha256": "$sha",
  "size_bytes": $size
}
JSON
echo "$out/$name"
echo "$out/version.json"
