#!/bin/sh
# Each Windows program carries the application manifest that declares it long-path aware (paths
# past 260 characters reach the system calls intact), with UTF-8 as its narrow code page and no
# elevation asked for.
# Usage: manifest.sh <program.exe>...
set -eu
failures=0
for exe; do
  for line in '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
    '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'; do
    if grep -qaF -e "$line" "$exe"; then
      echo "ok: ${exe##*/} declares $line"
    else
      echo "FAILED: ${exe##*/} does not declare $line" >&2
      failures=$((failures + 1))
    fi
  done
done
exit "$failures"
