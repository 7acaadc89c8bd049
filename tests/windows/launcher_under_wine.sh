#!/bin/sh
# launcher.exe under wine on a first run (no logs folder yet), where the hidden elevated start
# brings no server up (wine's PowerShell does nothing): it creates the logs folder its start
# redirects into, waits a bounded time for the API, and then says that the server did not answer
# and exits non-zero, rather than reporting nothing.
# Usage: launcher_under_wine.sh <launcher.exe> <tavrikd.exe> <wine64> <wine prefix>
set -eu
launcher=$1 server=$2 wine=$3 prefix=$4
. "$(dirname "$0")/wine_env.sh"
base="$scratch/Jörg Ö'Brien/Tavrik Server"
mkdir -p "$base"
cp "$server" "$base/tavrikd.exe"
TAVRIK_BASE_DIR=$(winpath "$base")
export TAVRIK_BASE_DIR

code=0
started=$(date +%s)
"$wine" "$launcher" >"$scratch/out" 2>"$scratch/err" || code=$?
took=$(($(date +%s) - started))
check "the logs folder is made before the start redirects into it" [ -d "$base/logs" ]
check "the launcher exits non-zero" [ "$code" -ne 0 ]
check "it waits a bounded time" [ "$took" -lt 120 ]
check "it says that the server did not answer" \
  grep -qF "Error launching daemon: it did not answer on http://127.0.0.1:48120 within 60 s" \
  "$scratch/out"
if [ "$failures" -ne 0 ]; then
  echo "--- exit status $code after $took s; standard output" >&2
  cat "$scratch/out" >&2
  echo "--- standard error" >&2
  cat "$scratch/err" >&2
fi
exit "$failures"
