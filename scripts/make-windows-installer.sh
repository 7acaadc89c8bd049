#!/bin/sh
# Builds the Windows installer of Tavrik Server with NSIS (makensis).
#
#   scripts/make-windows-installer.sh VERSION COMPONENTS_DIR [OUT_DIR]
#
# OUT_DIR (default: dist) receives "TavrikServer-Setup-VERSION.exe". The programs come from the
# Windows build (TAVRIK_WINDOWS_BUILD, default build-windows; see scripts/build-windows.sh), the
# dashboard from ui/, and the third-party programs from COMPONENTS_DIR: the archives named in the
# components file (TAVRIK_COMPONENTS, default packaging/windows/components.json), each checked
# against its pinned SHA-256 before anything is unpacked. Nothing is downloaded.
set -eu

me=make-windows-installer
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 VERSION COMPONENTS_DIR [OUT_DIR]" >&2
  exit 2
fi
version=$1
src=$(cd "$(dirname "$0")/.." && pwd)
components_dir=$2
out=${3:-dist}
build=${TAVRIK_WINDOWS_BUILD:-$src/build-windows}
list=${TAVRIK_COMPONENTS:-$src/packaging/windows/components.json}

case "$version" in
  '' | *[!0-9A-Za-z.+-]*) echo "$me: bad version \"$version\"" >&2; exit 2 ;;
esac
for tool in jq makensis unzip sha256sum; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$me: $tool is needed (scripts/build-windows.sh installs it)" >&2
    exit 1
  fi
done
if [ ! -d "$components_dir" ]; then
  echo "$me: no components folder \"$components_dir\"" >&2
  exit 1
fi
if ! jq -e '.components | type == "array"' "$list" >/dev/null 2>&1; then
  echo "$me: $list is not a components file (a JSON object with a \"components\" list)" >&2
  exit 1
fi
for program in tavrikd launcher tavrik; do
  if [ ! -f "$build/cmd/$program/$program.exe" ]; then
    echo "$me: no $program.exe in $build/cmd/$program (build it with scripts/build-windows.sh)" >&2
    exit 1
  fi
done

# One component per line: name, file, sha256, unpack, strip, dest, provides, separated by the
# unit separator (a tab would let an empty field vanish when the line is split).
entries=$(jq -r '.components[] | [.name, .file, .sha256, .unpack, (.strip // ""), .dest,
  .provides] | map(tostring | gsub("[\u0000-\u001f]"; "")) | join("\u001f")' "$list")
sep=$(printf '\037')

inside() {  # inside <relative path>: false for an empty, absolute or climbing path
  case "/$1/" in
    // | //* | */../* | */./* | *\\*) return 1 ;;
  esac
}

# Every archive is checked before anything is unpacked: a release is built from all of the pinned
# archives or not at all.
failed=0
while IFS=$sep read -r name file sha unpack strip dest provides; do
  if ! inside "$file" || ! inside "$dest" || ! inside "$provides"; then
    echo "$me: $list: $name names a place outside its folder" >&2
    failed=1
    continue
  fi
  if ! printf '%s' "$sha" | grep -Eq '^[0-9a-fA-F]{64}$'; then
    echo "$me: $list: the SHA-256 of $file ($name) is not filled in (\"$sha\")" >&2
    failed=1
    continue
  fi
  if [ ! -f "$components_dir/$file" ]; then
    echo "$me: $file ($name) is missing from $components_dir" >&2
    failed=1
    continue
  fi
  got=$(sha256sum "$components_dir/$file" | cut -d' ' -f1)
  want=$(printf '%s' "$sha" | tr 'A-F' 'a-f')
  if [ "$got" != "$want" ]; then
    echo "$me: $file ($name) does not match its pinned SHA-256 (expected $want, got $got);" \
      "it is not used" >&2
    failed=1
  fi
done <<EOF
$entries
EOF
if [ "$failed" != 0 ]; then exit 1; fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/tavrik-installer.XXXXXX")
trap '[ -n "${TAVRIK_KEEP_STAGE:-}" ] || rm -rf "$stage"' EXIT
mkdir -p "$stage/programs" "$stage/components"

for program in tavrikd launcher tavrik; do
  cp "$build/cmd/$program/$program.exe" "$stage/programs/"
done
if [ -f "$build/windows-sources.txt" ]; then cp "$build/windows-sources.txt" "$stage/programs/"; fi
cp -R "$src/ui" "$stage/programs/ui"

# The NSIS lines that remove exactly what the components put in place (and nothing the user or
# the server made beside them).
remove=$stage/remove-components.nsh
: >"$remove"
winpath() { printf '%s' "$1" | tr / '\\'; }

i=0
while IFS=$sep read -r name file sha unpack strip dest provides; do
  i=$((i + 1))
  target=$stage/components/$dest
  case "$unpack" in
    file)
      mkdir -p "$(dirname "$target")"
      cp "$components_dir/$file" "$target"
      printf "%s\n" "Delete \"\$INSTDIR\\$(winpath "$dest")\"" >>"$remove"
      ;;
    zip)
      tmp=$stage/unpack-$i
      mkdir -p "$tmp"
      if ! unzip -q "$components_dir/$file" -d "$tmp"; then
        echo "$me: $file ($name) cannot be unpacked" >&2
        exit 1
      fi
      from=$tmp${strip:+/$strip}
      if [ ! -d "$from" ]; then
        echo "$me: $file ($name) has no top folder \"$strip\"" >&2
        exit 1
      fi
      jq -r --arg n "$name" '.components[] | select(.name == $n) | (.exclude // [])[]' "$list" |
        while IFS= read -r skip; do rm -rf "${from:?}/$skip"; done
      mkdir -p "$target"
      for entry in "$from"/* "$from"/.[!.]*; do
        [ -e "$entry" ] || continue
        leaf=${entry##*/}
        if [ -e "$target/$leaf" ]; then
          echo "$me: $file ($name) would overwrite $dest/$leaf of another component" >&2
          exit 1
        fi
        mv "$entry" "$target/"
        if [ -d "$target/$leaf" ]; then
          printf "%s\n" "RMDir /r \"\$INSTDIR\\$(winpath "$dest/$leaf")\"" >>"$remove"
        else
          printf "%s\n" "Delete \"\$INSTDIR\\$(winpath "$dest/$leaf")\"" >>"$remove"
        fi
      done
      rm -rf "$tmp"
      ;;
    *)
      echo "$me: $list: $name has an unknown unpack kind \"$unpack\"" >&2
      exit 1
      ;;
  esac
  if [ ! -f "$stage/components/$provides" ]; then
    echo "$me: $file ($name) does not hold $provides where the server looks for it" >&2
    exit 1
  fi
done <<EOF
$entries
EOF
# The component folders themselves go only when nothing else is left in them.
# Each folder a component goes into (and the folders above it), deepest first.
jq -r '.components[].dest' "$list" |
  awk -F/ '{ p = ""; for (i = 1; i < NF; i++) { p = p (p ? "/" : "") $i; print p } }
    /\// { next } { print }' | sort -ru | while IFS= read -r dir; do
  if [ -d "$stage/components/$dir" ]; then
    printf "%s\n" "RMDir \"\$INSTDIR\\$(winpath "$dir")\"" >>"$remove"
  fi
done

name=TavrikServer-Setup-$version.exe
rm -f "$out/$name"
# TAVRIK_NSIS_COMPRESSOR (e.g. zlib) trades the installer's size for a faster build.
makensis -V2 -NOCD ${TAVRIK_NSIS_COMPRESSOR:+"-DCOMPRESSOR=$TAVRIK_NSIS_COMPRESSOR"} \
  "-DVERSION=$version" "-DSTAGE=$stage" "-DOUTFILE=$out/$name" \
  "$src/packaging/windows/installer.nsi" >&2
if [ ! -f "$out/$name" ]; then
  echo "$me: makensis did not write $name" >&2
  exit 1
fi
echo "$out/$name"
