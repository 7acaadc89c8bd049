#!/bin/sh
# Lays the files a user places by hand into a base directory: the dashboard, and Debian's Adminer
# as the database manager when none is there yet.
set -eu
cd "$(dirname "$0")/.."
base="$1"
mkdir -p "$base/ui" "$base/adminer"
cp -R ui/. "$base/ui/"
if [ ! -e "$base/adminer/index.php" ] && [ -f /usr/share/adminer/adminer.php ]; then
  cp /usr/share/adminer/adminer.php "$base/adminer/index.php"
fi
