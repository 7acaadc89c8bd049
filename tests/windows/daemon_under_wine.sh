#!/bin/sh
# tavrikd.exe under wine, inside private namespaces (tests/isolate.sh): with its base directory
# given by TAVRIK_BASE_DIR it lays out its folders, answers GET /api on 127.0.0.1:48120 with every
# service stopped (the stack's programs are not there), and exits with 0 on Ctrl+C.
# Usage: daemon_under_wine.sh <tavrikd.exe> <wine64> <wine prefix>
set -eu
exe=$1 wine=$2 prefix=$3
# shellcheck source=tests/windows/private_wine.sh
. "$(dirname "$0")/private_wine.sh"
base=$(mktemp -d "$scratch/tavrik-wine.XXXXXX")
export TAVRIK_BASE_DIR="Z:$(printf '%s' "$base" | tr / '\\')"

failures=0
check() {  # check <what> <command...>
  what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

"$wine" "$exe" >"$base.out" 2>"$base.err" &
pid=$!
answer=""
for _ in $(seq 1 300); do  # up to a minute for wine and the engine to come up
  # Asked only once something listens: a connection made before could end up connected to
  # itself and hold the port the daemon is about to bind.
  if ss -Hltn 'sport = :48120' | grep -q .; then
    answer=$(curl -s --max-time 2 http://127.0.0.1:48120/api || true)
  fi
  [ -n "$answer" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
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
for _ in $(seq 1 150); do  # up to half a minute for the shutdown
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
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
