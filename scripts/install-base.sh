#!/bin/sh
# Lays the files a user places by hand into a base directory: the dashboard.
set -eu
cd "$(dirname "$0")/.."
base="$1"
mkdir -p "$base/ui"
cp -R ui/. "$base/ui/"
