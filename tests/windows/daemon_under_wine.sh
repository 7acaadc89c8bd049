#!/bin/sh
# tavrikd.exe under wine, inside private namespaces (tests/isolate.sh): with its base directory
# given by TAVRIK_BASE_DIR it lays out its folders, answers GET /api on 127.0.0.1:48120 with every
# service stopped (the stack's programs are not there), and exits with 0 on Ctrl+C.
# Usage: daemon_under_wine.sh <tavrikd.exe> <wine64> <wine prefix>
set -eu
exe=$1 wine=$2 prefix=$3
# shellcheck source=tests/windows/wine_env.sh
. "$(dirname "$0")/wine_env.sh"
base=$(mktemp -d "$scratch/tavrik-wine.XXXXXX")
TAVRIK_BASE_DIR=$(winpath "$base")
export TAVRIK_BASE_DIR

"$wine" "$exe" >"$base.out" 2>"$base.err" &
pid=$!
answer=$(wait_for_api "$pid")
check "GET /api answers the status object" \
  [ "${answer#'{"product":"tavrik-server","status":"ok","version":"'}" != "$answer" ]
for dir in bin cache data sites ssl logs backups nginx/vhosts php mysql adminer; do
  check "the base directory has $dir" [ -d "$base/$dir" ]
done
check "the installed version is recorded" [ -f "$base/data/tavrik-installed.json" ]
services=$(curl -s --max-time 5 http://127.0.0.1:48120/api/services || true)
check "services are listed" [ "${services#'{"services":['}" != "$services" ]
running=no
case $services in *'"running"'*) running=yes ;; esac
check "no service runs" [ "$running" = no ]

kill -INT "$pid" 2>/dev/null || true
if ! wait_for_end "$pid" 30; then  # up to half a minute for the shutdown
  kill -KILL "$pid" 2>/dev/null || true
  echo "tavrikd.exe was still running after Ctrl+C" >&2
fi
code=0
wait "$pid" || code=$?
check "Ctrl+C ends it with exit code 0" [ "$code" -eq 0 ]
if [ "$failures" -ne 0 ]; then
  echo "--- standard output" >&2
  cat "$base.out" >&2
  echo "--- standard error" >&2
  cat "$base.err" >&2
fi
exit "$failures"
