#!/bin/sh
# tavrikd.exe under wine with nginx played by the stand-in (tests/windows/standin.cpp), which
# serves only the vhosts it read when it started or when "-s reload" told it to: creating a site
# and deleting it each apply the change with nginx's configuration test and then "-s reload",
# the new site answering by its name and the deleted one no longer, and nginx is started once
# and never ended in between.
# Usage: nginx_reload_under_wine.sh <tavrikd.exe> <standin.exe> <wine64> <wine prefix>
set -eu
exe=$1 standin=$2 wine=$3 prefix=$4
# shellcheck source=tests/windows/wine_env.sh
. "$(dirname "$0")/wine_env.sh"

base="$scratch/base"
use_standins "$base" "$standin"
log="$scratch/standin.log"
export TAVRIK_BASE_DIR
TAVRIK_BASE_DIR=$(winpath "$base")

# The nginx runs noted in the log (or in the file given), one a line: "serve", "test", "reload"
# or "other".
nginx_runs() {
  grep '^nginx ' "${1:-$log}" | while IFS= read -r line; do
    case $line in
      *'daemon off;'*) echo serve ;;
      *' -t'*) echo test ;;
      *' -s reload'*) echo reload ;;
      *) echo other ;;
    esac
  done
}
# status <host>: the HTTP status nginx on port 80 answers for that name.
status() {
  curl -s -o /dev/null -w '%{http_code}' --max-time 5 -H "Host: $1" http://127.0.0.1/ || true
}

"$wine" "$exe" >"$scratch/out" 2>"$scratch/err" &
pid=$!
answer=$(wait_for_api "$pid")
check "GET /api answers" [ -n "$answer" ]
for _ in $(seq 1 100); do
  [ "$(status localhost)" = 404 ] && break
  sleep 0.2
done
check "nginx serves" [ "$(status localhost)" = 404 ]
check "the site's name is not served before it exists" [ "$(status reload.test)" = 404 ]
cat "$log" >>"$scratch/all.log"
: >"$log"

created=$(curl -s --max-time 120 -H 'Content-Type: application/json' \
  -d '{"name":"reloaded","domain":"reload.test","framework":"custom"}' \
  http://127.0.0.1:48120/api/sites || true)
check "the site is created" [ "${created#*\"domain\":\"reload.test\"}" != "$created" ]
id=$(printf '%s' "$created" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
check "the creation tests the configuration, then reloads" \
  [ "$(nginx_runs | tr '\n' ' ')" = "test reload " ]
check "the new site answers by its name" [ "$(status reload.test)" = 200 ]
cat "$log" >>"$scratch/all.log"
creation_log=$(cat "$log")
: >"$log"

deleted=$(curl -s --max-time 60 -X DELETE "http://127.0.0.1:48120/api/sites/$id" || true)
check "the deletion tests the configuration, then reloads" \
  [ "$(nginx_runs | tr '\n' ' ')" = "test reload " ]
check "the deleted site's name is no longer served" [ "$(status reload.test)" = 404 ]
cat "$log" >>"$scratch/all.log"
check "nginx was started once" [ "$(nginx_runs "$scratch/all.log" | grep -c serve)" -eq 1 ]

kill -INT "$pid" 2>/dev/null || true
wait_for_end "$pid" 30 || kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

if [ "$failures" -ne 0 ]; then
  for f in out err; do
    echo "--- $f" >&2
    cat "$scratch/$f" >&2
  done
  echo "--- stand-in runs of the creation" >&2
  printf '%s\n' "$creation_log" >&2
  echo "--- stand-in runs of the deletion" >&2
  cat "$log" >&2
  echo "--- creation answer: $created" >&2
  echo "--- deletion answer: $deleted" >&2
fi
exit "$failures"
