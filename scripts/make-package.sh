#!/bin/sh
# Builds an update package of Tavrik Server from a build, and the manifest that announces it.
#
#   scripts/make-package.sh VERSION DOWNLOAD_BASE_URL [OUT_DIR] [BUILD_DIR]
#
# BUILD_DIR defaults to build, a Linux build: OUT_DIR (default: dist) receives
# "tavrik-server-VERSION-linux.zip" (tavrikd, launcher and the ui folder at its top). From a
# Windows build (scripts/build-windows.sh, in build-windows) it receives "tavrik-server-VERSION.zip"
# with tavrikd.exe and launcher.exe instead, and windows-sources.txt, the Debian source packages of
# the libraries built into them. Either way OUT_DIR's "version.json" lists the package under
# "packages" for its platform ("windows" or "linux"), its address being DOWNLOAD_BASE_URL followed
# by the package name; run the script once per platform into the same OUT_DIR to announce both.
# The top-level download fields are the Windows package. TAVRIK_RELEASE_NOTES, when set, become
# the release notes. Publish the files over HTTPS; the manifest's address is the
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
if ! command -v jq >/dev/null 2>&1; then
  echo "make-package: jq is needed (scripts/setup.sh installs it)" >&2
  exit 1
fi
exe=
extra=
platform=linux
if [ -f "$build/cmd/tavrikd/tavrikd.exe" ]; then
  exe=.exe
  platform=windows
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

if [ "$platform" = windows ]; then name="tavrik-server-$version.zip"
else name="tavrik-server-$version-linux.zip"; fi
rm -f "$out/$name"
(cd "$stage" && zip -q -r -X "$out/$name" .)

sha=$(sha256sum "$out/$name" | cut -d' ' -f1)
size=$(stat -c %s "$out/$name")
published=$(date -u +%Y-%m-%dT%H:%M:%SZ)
manifest=$out/version.json
# The other platform's package stays when the manifest already announces this version.
previous='{}'
if [ -f "$manifest" ] && jq -e --arg v "$version" '.latest_version == $v' "$manifest" >/dev/null 2>&1
then
  previous=$(cat "$manifest")
fi
printf '%s' "$previous" | jq --arg v "$version" --arg at "$published" \
  --arg notes "${TAVRIK_RELEASE_NOTES:-}" --arg p "$platform" --arg url "$base_url/$name" \
  --arg sha "$sha" --argjson size "$size" '
  {product: "tavrik-server", channel: "stable", latest_version: $v, min_version: "",
   published_at: $at, release_notes: $notes,
   download_url: (.download_url // ""), zip_sha256: (.zip_sha256 // ""),
   size_bytes: (.size_bytes // 0), packages: (.packages // {})}
  | .packages[$p] = {download_url: $url, zip_sha256: $sha, size_bytes: $size}
  | if $p == "windows" then .download_url = $url | .zip_sha256 = $sha | .size_bytes = $size
    else . end' >"$manifest.new"
mv "$manifest.new" "$manifest"
echo "$out/$name"
echo "$out/version.json"
