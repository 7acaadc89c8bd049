#!/bin/sh
# Each program given is a 64-bit Windows executable (PE32+) that imports only DLLs every Windows
# installation has: the libraries are linked in statically, so the programs run from a bare copy.
# Usage: system_dlls.sh <objdump> <program.exe>...
set -eu
objdump=$1
shift
# Case-insensitive names of the system's DLLs; api-ms-win-* are the system's API sets.
system='^(kernel32|advapi32|user32|shell32|ole32|oleaut32|shlwapi|ws2_32|mswsock|iphlpapi|crypt32|bcrypt|secur32|userenv|psapi|ntdll|winhttp|wldap32|normaliz|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
failures=0
for exe in "$@"; do
  name=$(basename "$exe")
  kind=$(file -b "$exe")
  case $kind in
  "PE32+ executable"*) echo "ok: $name is $kind" ;;
  *) echo "FAILED: $name is $kind, not a PE32+ executable" >&2; failures=$((failures + 1)) ;;
  esac
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  if [ -z "$dlls" ]; then
    echo "FAILED: $name imports no DLL at all (not a program objdump can read?)" >&2
    failures=$((failures + 1))
  fi
  for dll in $dlls; do
    if printf '%s\n' "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system"; then
      echo "ok: $name imports $dll"
    else
      echo "FAILED: $name imports $dll, which is not a system DLL" >&2
      failures=$((failures + 1))
    fi
  done
done
exit "$failures"
