#!/bin/sh
# The Windows installer, built from stand-in component archives and run under wine inside private
# namespaces (tests/isolate.sh): the release script refuses an archive whose digest differs,
# naming it; the silent install lays out a base directory whose path holds a space, an apostrophe
# and non-ASCII letters, with the components where the server looks for them and the Start-menu
# entries; a second install keeps the user's files; the silent uninstall removes the programs and
# keeps sites and data, and with /PURGE removes those too; the server started on an installed base
# finds every stand-in (and names the one removed, with its folder).
# Usage: installer_under_wine.sh <source dir> <windows build dir> <stand-in.exe> <wine64> <prefix>
set -eu
src=$1 build=$2 standin=$3 wine=$4 prefix=$5
# shellcheck source=tests/windows/wine_env.sh
. "$(dirname "$0")/wine_env.sh"

# ---- stand-in archives, named and laid out as the pinned components file says ----------------
comps=$scratch/components
mkdir -p "$comps"
list=$scratch/components.json
cp "$src/packaging/windows/components.json" "$list"
jq -r '.components[] | [.name, .file, .unpack, (.strip // ""), .dest, .provides] | join("\u001f")' \
  "$list" >"$scratch/entries"
sep=$(printf '\037')
while IFS=$sep read -r name file unpack strip dest provides; do
  if [ "$unpack" = file ]; then
    cp "$standin" "$comps/$file"
  else
    tree=$scratch/tree-$name
    top=$tree${strip:+/$strip}
    inner=${provides#"$dest"/}
    mkdir -p "$top/$(dirname "$inner")"
    cp "$standin" "$top/$inner"
    # What a real archive holds beside the program and must not overwrite the user's.
    case $name in
      mariadb)
        cp "$standin" "$top/bin/mariadb-install-db.exe"
        mkdir -p "$top/data" && echo "shipped" >"$top/data/shipped.txt"
        ;;
      nginx) mkdir -p "$top/conf" && echo "shipped" >"$top/conf/nginx.conf" ;;
    esac
    (cd "$tree" && zip -q -r "$comps/$file" .)
  fi
  sha=$(sha256sum "$comps/$file" | cut -d' ' -f1)
  jq --arg n "$name" --arg s "$sha" \
    '.components |= map(if .name == $n then .sha256 = $s else . end)' \
    "$list" >"$list.new"
  mv "$list.new" "$list"
done <"$scratch/entries"

export TAVRIK_WINDOWS_BUILD="$build" TAVRIK_COMPONENTS="$list" TAVRIK_NSIS_COMPRESSOR=zlib
make_installer="$src/scripts/make-windows-installer.sh"

# ---- a digest mismatch stops the release ---------------------------------------------------
bad=$scratch/bad
cp -R "$comps" "$bad"
nginx_zip=$(jq -r '.components[] | select(.name == "nginx") | .file' "$list")
printf 'x' >>"$bad/$nginx_zip"
code=0
"$make_installer" 0.0.1 "$bad" "$scratch/bad-out" >"$scratch/bad.out" 2>"$scratch/bad.err" ||
  code=$?
check "a changed archive stops the release script" [ "$code" -ne 0 ]
check "the refusal names the changed archive" \
  grep -q "$nginx_zip.*does not match" "$scratch/bad.err"
check "no installer is written after a refusal" \
  [ ! -e "$scratch/bad-out/TavrikServer-Setup-0.0.1.exe" ]
# The pinned file as committed, digests not filled in, is refused too.
code=0
TAVRIK_COMPONENTS="$src/packaging/windows/components.json" \
  "$make_installer" 0.0.1 "$comps" "$scratch/bad-out" >/dev/null 2>"$scratch/unfilled.err" ||
  code=$?
check "digests not filled in are refused" [ "$code" -ne 0 ]
check "the refusal says which digest is missing" grep -q "SHA-256 of $nginx_zip.*not filled in" \
  "$scratch/unfilled.err"

# ---- the installer -----------------------------------------------------------------------------
setup=$("$make_installer" 0.0.1 "$comps" "$scratch/out" 2>"$scratch/make.err") || {
  cat "$scratch/make.err" >&2
  exit 1
}
check "the installer is named after the version" [ "${setup##*/}" = TavrikServer-Setup-0.0.1.exe ]

base="$scratch/Tavrik O'Brien Sërver"
install() {
  # NSIS takes /D= unquoted, as the last word of the command line.
  (cd "$scratch/out" && "$wine" cmd /c "TavrikServer-Setup-0.0.1.exe /S /D=$(winpath "$base")") \
    >"$scratch/install.out" 2>&1
}
install
for f in tavrikd.exe launcher.exe tavrik.exe uninstall.exe ui/index.html nginx/nginx.exe \
  php/php-cgi.exe mysql/bin/mariadbd.exe bin/mkcert.exe bin/mailpit.exe; do
  check "the install put $f in place" [ -f "$base/$f" ]
done
check "the archive's own nginx.conf is not installed" [ ! -e "$base/nginx/conf/nginx.conf" ]
check "the archive's MariaDB data folder is not installed" [ ! -e "$base/mysql/data/shipped.txt" ]
menu=$(find "$WINEPREFIX/drive_c" -type d -path '*Start Menu/Programs/Tavrik Server' | head -n 1)
for entry in "Tavrik Server.lnk" "Stop Tavrik Server.lnk" "Dashboard.url"; do
  check "the Start menu has $entry" [ -f "$menu/$entry" ]
done
check "Dashboard opens the dashboard" grep -q "URL=http://127.0.0.1:48120/" "$menu/Dashboard.url"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrikServer'
registered() {
  "$wine" reg query "$uninstall_key" /v UninstallString 2>/dev/null | grep -q uninstall.exe
}
check "the uninstaller is registered" registered

# ---- the user's files survive a second install and the uninstall -------------------------------
for f in "sites/shop/index.php" "data/sites.json" "mysql/data/ibdata1" "ssl/shop.test.pem" \
  "backups/shop.zip"; do
  mkdir -p "$base/$(dirname "$f")"
  echo "mine" >"$base/$f"
done
kept() {
  for f in "sites/shop/index.php" "data/sites.json" "mysql/data/ibdata1" "ssl/shop.test.pem" \
    "backups/shop.zip"; do
    check "$1 keeps $f" grep -qx mine "$base/$f"
  done
}
install
check "a second install leaves the programs in place" [ -f "$base/tavrikd.exe" ]
kept "a second install"

uninstall() {  # uninstall [/PURGE]: the uninstaller runs from a copy, so the original is waited for
  "$wine" "$base/uninstall.exe" /S "$@" >"$scratch/uninstall.out" 2>&1 || true
  for _ in $(seq 1 300); do [ -e "$base/uninstall.exe" ] || break; sleep 0.2; done
  # The copy may still be removing the last folders.
  for _ in $(seq 1 50); do [ -e "$base/ui" ] || break; sleep 0.2; done
}
uninstall
for f in tavrikd.exe launcher.exe tavrik.exe uninstall.exe ui nginx/nginx.exe php/php-cgi.exe \
  mysql/bin bin/mkcert.exe bin/mailpit.exe; do
  check "the uninstall removes $f" [ ! -e "$base/$f" ]
done
kept "the uninstall"
check "the uninstall removes the Start-menu entries" [ ! -e "$menu" ]
check "the uninstall unregisters itself" sh -c '! "$0" reg query "$1" >/dev/null 2>&1' "$wine" \
  "$uninstall_key"

install
check "installing again after an uninstall lays out the programs" [ -f "$base/tavrikd.exe" ]
uninstall /PURGE
check "the uninstall with /PURGE removes the sites" [ ! -e "$base/sites" ]
check "the uninstall with /PURGE removes the MySQL data" [ ! -e "$base/mysql" ]
check "nothing of ours is left behind" [ ! -e "$base" ]

# ---- the server on an installed base finds the stand-ins -------------------------------------
# (A base whose path is plain ASCII, blank and apostrophe included: the server's reading of a
# non-ASCII TAVRIK_BASE_DIR is not yet right under wine.)
base="$scratch/Tavrik O'Brien Server"
install
services() {  # services <what to do before>: starts tavrikd.exe, prints /api/services, stops it
  TAVRIK_BASE_DIR=$(winpath "$base")
  export TAVRIK_BASE_DIR
  "$wine" "$base/tavrikd.exe" >"$scratch/tavrikd.out" 2>&1 &
  pid=$!
  answer=""
  for _ in $(seq 1 300); do
    if ss -Hltn 'sport = :48120' | grep -q .; then
      answer=$(curl -s --max-time 5 http://127.0.0.1:48120/api/services || true)
    fi
    case $answer in *'"mailpit"'*) break ;; esac
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset TAVRIK_BASE_DIR
  printf '%s' "$answer"
}
not_missing() { ! printf '%s' "$1" | grep -q 'not found'; }
found=$(services)
check "the server answers on the installed base" [ -n "$found" ]
for id in nginx php83 mysql mailpit; do
  error=$(printf '%s' "$found" |
    jq -r --arg id "$id" '.services[] | select(.id == $id) | .last_error // ""')
  check "the server finds the $id program" not_missing "$error"
done
rm "$base/php/php-cgi.exe"
missing=$(services)
error=$(printf '%s' "$missing" | jq -r '.services[] | select(.id == "php83") | .last_error // ""')
check "a removed php-cgi.exe is named with its folder" \
  [ "$error" = "php-cgi.exe not found in $(winpath "$base")\\php" ]
uninstall /PURGE
check "the second base is removed again" [ ! -e "$base" ]


if [ "$failures" -ne 0 ]; then
  for f in install.out uninstall.out tavrikd.out; do
    echo "--- $f" >&2
    cat "$scratch/$f" >&2 2>/dev/null || true
  done
fi
exit "$failures"
