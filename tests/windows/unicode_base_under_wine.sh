#!/bin/sh
# tavrikd.exe under wine with the base directory C:\Users\Jörg Ö'Brien\Tavrik Server, its stack
# programs played by stand-ins (tests/windows/standin.cpp): it lays its folders out under that
# very name, answers the API, creates a custom site named "Café Zoë" whose folder, served files,
# vhost and store record keep the name and path intact, snapshots it, and restarts through its
# script: the restart script names the base and server as written (read by Windows PowerShell
# as UTF-8, through its byte-order mark), and the server started as the script starts it serves
# the site again. Wine has no PowerShell, so the test plays its part: the stand-in notes the
# command line it was given, and the test starts what the script names.
# Usage: unicode_base_under_wine.sh <tavrikd.exe> <standin.exe> <wine64> <wine prefix>
set -eu
exe=$1 standin=$2 wine=$3 prefix=$4
. "$(dirname "$0")/wine_env.sh"

user="Jörg Ö'Brien"
site="Café Zoë"
winbase="C:\\Users\\$user\\Tavrik Server"
base="$WINEPREFIX/drive_c/users/$user/Tavrik Server"
export TAVRIK_BASE_DIR="$winbase"
use_standins "$base" "$standin"
mkdir -p "$scratch/bin"
cp "$standin" "$scratch/bin/powershell.exe"
export WINEPATH
WINEPATH=$(winpath "$scratch/bin")

"$wine" "$exe" >"$scratch/first.out" 2>"$scratch/first.err" &
pid=$!
answer=$(wait_for_api "$pid")
check "GET /api answers" [ "${answer#'{"product":"tavrik-server","status":"ok"'}" != "$answer" ]
for dir in data sites ssl logs backups nginx/vhosts php mysql; do
  check "the base directory has $dir under its own name" [ -d "$base/$dir" ]
done
check "nothing was laid out under a mangled name" \
  [ "$(find "$WINEPREFIX/drive_c/users" -maxdepth 1 -name 'J*rg*' | wc -l)" -eq 1 ]

created=$(curl -s --max-time 120 -H 'Content-Type: application/json' \
  -d "{\"name\":\"$site\",\"domain\":\"cafe-zoe.test\",\"framework\":\"custom\"}" \
  http://127.0.0.1:48120/api/sites || true)
check "the site is created" [ "${created#*\"name\":\"$site\"}" != "$created" ]
id=$(printf '%s' "$created" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
check "the site's folder has its served files" [ -f "$base/sites/$site/index.php" ]
vhost="$base/nginx/vhosts/cafe-zoe.test.conf"
check "the vhost serves the site's folder by its name" \
  grep -qF "root \"C:/Users/$user/Tavrik Server/sites/$site\";" "$vhost"
check "the store records the site's name and folder" \
  grep -qF "\"path\": \"C:\\\\Users\\\\$user\\\\Tavrik Server\\\\sites\\\\$site\"" \
  "$base/data/tavrik.json"

snap=$(curl -s --max-time 60 -H 'Content-Type: application/json' -d "{\"id\":\"$id\"}" \
  http://127.0.0.1:48120/api/sites/snapshot || true)
check "a snapshot is made" [ "$(find "$base/backups" -name "${site}_snapshot_*.zip" | wc -l)" -eq 1 ]

: >"$scratch/standin.log"
curl -s --max-time 10 -X POST http://127.0.0.1:48120/api/system/restart >/dev/null || true
check "the server stops for the restart" wait_for_end "$pid" 30
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
script="$base/run-restart.ps1"
check "the restart script is there" [ -f "$script" ]
check "the restart script starts with a byte-order mark" \
  [ "$(head -c 3 "$script" | od -An -tx1 | tr -d ' ')" = efbbbf ]
quoted_base="'C:\\Users\\Jörg Ö''Brien\\Tavrik Server'"
check "the restart script names the base directory as written" \
  grep -qxF "\$env:TAVRIK_BASE_DIR = $quoted_base" "$script"
# The path reaches the second PowerShell as one -File value inside the first one's verbatim
# string, where an apostrophe is doubled.
check "PowerShell is given the script by its name" \
  grep -qF -e "-File \\\"C:\\Users\\Jörg Ö''Brien\\Tavrik Server\\run-restart.ps1\\\"" \
  "$scratch/standin.log"

# What the script does once the old server has gone: start the program it names, for the base
# it names.
program=$(sed -n "s/^\$program = '\(.*\)'\$/\1/p" "$script" | sed "s/''/'/g")
again_base=$(sed -n "s/^\$env:TAVRIK_BASE_DIR = '\(.*\)'\$/\1/p" "$script" | sed "s/''/'/g")
check "the script names a server program" [ -n "$program" ]
TAVRIK_BASE_DIR="$again_base" "$wine" "$program" >"$scratch/second.out" 2>"$scratch/second.err" &
pid=$!
answer=$(wait_for_api "$pid")
check "the restarted server answers" [ -n "$answer" ]
sites=$(curl -s --max-time 5 http://127.0.0.1:48120/api/sites || true)
check "the restarted server lists the site by its name" [ "${sites#*\"name\":\"$site\"}" != "$sites" ]
kill -INT "$pid" 2>/dev/null || true
wait_for_end "$pid" 30 || kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

if [ "$failures" -ne 0 ]; then
  for f in first.out first.err second.out second.err standin.log; do
    echo "--- $f" >&2
    cat "$scratch/$f" >&2
  done
  echo "--- creation answer: $created" >&2
  echo "--- snapshot answer: $snap" >&2
fi
exit "$failures"
