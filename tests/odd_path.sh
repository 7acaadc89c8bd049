#!/bin/sh
# Runs a command with its temporary folder (and so every base directory the suites make there)
# under a path that holds a space, an apostrophe and non-ASCII letters, as users' folders do.
set -eu
odd="${TMPDIR:-/tmp}/tavrik odd path/O'Brien Café Ünïcode"
mkdir -p "$odd"
export TMPDIR="$odd"
exec "$@"
