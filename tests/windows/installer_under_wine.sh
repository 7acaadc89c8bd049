#!/bin/sh
# The Windows installer, built from stand-in component archives and run under wine inside private
# namespaces (tests/isolate.sh): the release script refuses an archive whose digest differs,
# naming it; the silent install lays out a base directory whose path holds a space, an apostrophe
# and non-ASCII letters, with the components where the server looks for them and the Start-menu
# entries. The server is started there as the Start-menu entry starts it (launcher.exe, through
# PowerShell, played by tests/windows/powershell_standin.cpp), answers and finds every stand-in
# (or names the one removed, with its folder), and "Stop Tavrik Server" ends it and everything it
# started. A second install over a running server stops it first, keeps the user's files and
# starts it again; the silent uninstall of a running server stops it, removes the programs and
# keeps sites and data, and with /PURGE removes those too; another server on the API port is
# never asked to stop.
# Usage: installer_under_wine.sh <source dir> <windows build dir> <stand-in.exe>
#        <powershell stand-in.exe> <wine64> <prefix>
set -eu
src=$1 build=$2 standin=$3 powershell=$4 wine=$5 prefix=$6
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

# The base directory is named only by the installer: it is the server's and the launcher's
# through the machine's environment the installer sets, as on Windows.
unset TAVRIK_BASE_DIR
base="$scratch/Tavrik Ö'Brien Sërver"
# PowerShell's part, for the launcher (found first on PATH) and for asking after processes.
mkdir -p "$scratch/bin"
cp "$powershell" "$scratch/bin/powershell.exe"
WINEPATH=$(winpath "$scratch/bin")
TAVRIK_POWERSHELL_LOG=$(winpath "$scratch/powershell.log")
export WINEPATH TAVRIK_POWERSHELL_LOG

install() {  # the installer's exit status
  # NSIS takes /D= unquoted, as the last word of the command line.
  (cd "$scratch/out" && "$wine" cmd /c "TavrikServer-Setup-0.0.1.exe /S /D=$(winpath "$base")") \
    >"$scratch/install.out" 2>&1
}
check "the install succeeds" install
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
# A shortcut holds its target's path in UTF-16, not always at an even offset.
names() {
  for from in 1 2; do
    tail -c "+$from" "$1" | iconv -c -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\000'
    echo
  done | grep -qF "$2"
}
check "Tavrik Server starts the installed launcher" \
  names "$menu/Tavrik Server.lnk" "$(winpath "$base")\\launcher.exe"
check "Stop Tavrik Server runs the installed client" \
  names "$menu/Stop Tavrik Server.lnk" "$(winpath "$base")\\tavrik.exe"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrikServer'
registered() {
  "$wine" reg query "$uninstall_key" /v UninstallString 2>/dev/null | grep -q uninstall.exe
}
check "the uninstaller is registered" registered

# ---- the server, started and stopped as the Start-menu entries do -----------------------------
api=http://127.0.0.1:48120
launch() {  # "Tavrik Server": the launcher's exit status
  (cd "$base" && "$wine" "$base/launcher.exe") >"$scratch/launcher.out" 2>&1
}
stop_server() {  # "Stop Tavrik Server"
  "$wine" "$base/tavrik.exe" stop >"$scratch/stop.out" 2>&1
}
server_pid() { tr -dc 0-9 <"$base/data/tavrikd.pid" 2>/dev/null || true; }
# services: /api/services once every service either runs or has said why it does not.
services() {
  answer=""
  for _ in $(seq 1 150); do
    answer=$(curl -s --max-time 5 "$api/api/services" || true)
    if printf '%s' "$answer" | jq -e '[.services[] | select(.status != "running" and
        (.last_error // "") == "")] | length == 0' >/dev/null 2>&1; then
      break
    fi
    sleep 0.4
  done
  printf '%s' "$answer"
}
field() {  # field <services> <id> <field>
  printf '%s' "$1" | jq -r --arg id "$2" --arg f "$3" \
    '.services[] | select(.id == $id) | .[$f] // "" | tostring'
}
image() {  # the program each service runs
  case $1 in nginx) echo nginx ;; php*) echo php-cgi ;; mysql) echo mariadbd ;; *) echo "$1" ;; esac
}
# ours: "<pid> <program>" of the server and each service it runs, as they are now.
ours() {
  if [ -n "$(server_pid)" ]; then echo "$(server_pid) tavrikd"; fi
  for id in $(printf '%s' "$1" | jq -r '.services[] | select(.pid > 0) | .id'); do
    echo "$(field "$1" "$id" pid) $(image "$id")"
  done
}
running() {  # running <pid> <program>: whether that program runs with that pid
  "$wine" "$scratch/bin/powershell.exe" -NoProfile -Command "Get-Process -Id $1" 2>/dev/null |
    tr -d '\r' | grep -qx "$1 $2"
}
ended() {  # ended <list from ours>: whether none of them runs within 30 s
  for _ in $(seq 1 60); do
    left=$(printf '%s\n' "$1" | while read -r pid program; do
      if [ -n "$pid" ] && running "$pid" "$program"; then echo "$program"; fi
    done)
    [ -z "$left" ] && return 0
    sleep 0.5
  done
  echo "still running: $left" >&2
  return 1
}

check "Tavrik Server starts the server" launch
check "the launcher made the logs folder" [ -d "$base/logs" ]
found=$(services)
check "the server answers on the installed base" [ -n "$found" ]
runs() {  # runs <services> <id>: whether the service runs, under a pid
  [ "$(field "$1" "$2" status)" = running ] && [ "$(field "$1" "$2" pid)" -gt 0 ]
}
for id in nginx php83 mysql mailpit; do
  check "the server finds and runs the $id program" runs "$found" "$id"
done
first=$(ours "$found")
check "the server recorded its pid" [ -n "$(server_pid)" ]
check "the server runs under the pid it recorded" running "$(server_pid)" tavrikd
check "Stop Tavrik Server stops the server" stop_server
check "nothing of ours keeps running after Stop Tavrik Server" ended "$first"

# ---- a missing program is named, and the user's files survive a second install --------------
# A database folder holds the server's own tables (mysql/) beside the user's.
for f in "mysql/data/mysql/db.frm" "sites/shop/index.php" "data/sites.json" "mysql/data/shop/orders.ibd" "ssl/shop.test.pem" \
  "backups/shop.zip"; do
  mkdir -p "$base/$(dirname "$f")"
  echo "mine" >"$base/$f"
done
kept() {
  for f in "sites/shop/index.php" "data/sites.json" "mysql/data/shop/orders.ibd" "ssl/shop.test.pem" \
    "backups/shop.zip"; do
    check "$1 keeps $f" grep -qx mine "$base/$f"
  done
}
rm "$base/php/php-cgi.exe"
check "Tavrik Server starts the server without php-cgi.exe" launch
missing=$(services)
check "a removed php-cgi.exe is named with its folder" \
  [ "$(field "$missing" php83 last_error)" = "php-cgi.exe not found in $(winpath "$base")\\php" ]
check "the other programs run without it" runs "$missing" nginx

# Installed over the running server, which is stopped first and started again afterwards.
before=$(ours "$missing")
check "a second install over the running server succeeds" install
check "a second install stops the server it replaces" ended "$before"
check "a second install puts the removed program back" [ -f "$base/php/php-cgi.exe" ]
kept "a second install"
again=$(services)
check "a second install starts the server again" [ -n "$again" ]
new_pid() { [ -n "$(server_pid)" ] && [ "$(server_pid)" != "${before%% *}" ]; }
check "the server started again runs under a new pid" new_pid
check "the server started again finds php-cgi.exe" runs "$again" php83

# ---- the uninstall of a running server ---------------------------------------------------------
uninstall() {  # uninstall [/PURGE]: the uninstaller runs from a copy, so the original is waited for
  "$wine" "$base/uninstall.exe" /S "$@" >"$scratch/uninstall.out" 2>&1 || true
  for _ in $(seq 1 300); do [ -e "$base/uninstall.exe" ] || break; sleep 0.2; done
  # The copy may still be removing the last folders.
  for _ in $(seq 1 50); do [ -e "$base/ui" ] || break; sleep 0.2; done
}
running_now=$(ours "$again")
uninstall
check "the uninstall stops the running server and its services" ended "$running_now"
for f in tavrikd.exe launcher.exe tavrik.exe uninstall.exe ui nginx/nginx.exe php/php-cgi.exe \
  mysql/bin bin/mkcert.exe bin/mailpit.exe; do
  check "the uninstall removes $f" [ ! -e "$base/$f" ]
done
kept "the uninstall"
check "the uninstall removes the Start-menu entries" [ ! -e "$menu" ]
check "the uninstall unregisters itself" sh -c '! "$0" reg query "$1" >/dev/null 2>&1' "$wine" \
  "$uninstall_key"

check "installing again after an uninstall succeeds" install
check "installing again after an uninstall lays out the programs" [ -f "$base/tavrikd.exe" ]
# Another installation's server on the API port (here a listener noting what it is asked) is not
# this uninstaller's to stop: the one it stops is this folder's, by the pid it recorded.
python3 - "$scratch/asked" <<'EOF' &
import http.server, sys
log = open(sys.argv[1], "a")
class Answer(http.server.BaseHTTPRequestHandler):
    def answer(self):
        log.write(self.command + " " + self.path + "\n")
        log.flush()
        body = b'{"status":"ok"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = answer
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", 48120), Answer).serve_forever()
EOF
other=$!
for _ in $(seq 1 50); do ss -Hltn 'sport = :48120' | grep -q . && break; sleep 0.1; done
asked_to_stop() { grep -q "^POST .*shutdown" "$scratch/asked" 2>/dev/null; }
"$wine" "$base/tavrik.exe" stop >/dev/null 2>&1 || true
check "the other server hears a stop request sent to it" asked_to_stop
: >"$scratch/asked"
uninstall /PURGE
check "the uninstall asks no other server to stop" sh -c '! grep -q "^POST .*shutdown" "$0"' \
  "$scratch/asked"
kill "$other" 2>/dev/null || true
check "the uninstall with /PURGE removes the sites" [ ! -e "$base/sites" ]
check "the uninstall with /PURGE removes the MySQL data" [ ! -e "$base/mysql" ]
check "nothing of ours is left behind" [ ! -e "$base" ]

if [ "$failures" -ne 0 ]; then
  for f in install.out launcher.out stop.out uninstall.out powershell.log; do
    echo "--- $f" >&2
    cat "$scratch/$f" >&2 2>/dev/null || true
  done
  for f in "$base"/logs/*; do
    [ -f "$f" ] || continue
    echo "--- $f" >&2
    tail -n 20 "$f" >&2
  done
  find "$base" >&2 2>/dev/null || true
fi
exit "$failures"
