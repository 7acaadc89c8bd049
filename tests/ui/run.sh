#!/bin/sh
# Runs the dashboard's browser tests against a real tavrikd with its stack. Meant to run inside
# tests/isolate.sh (private network, mount and process namespaces).
# Usage: run.sh <tavrikd binary> <screenshot directory>
set -eu
tavrikd="$1"
shots="$2"
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"

root=$(mktemp -d "${TMPDIR:-/tmp}/tavrik-ui.XXXXXX")
base="$root/base"
mkdir -p "$base/cache" "$root/wp-src"
"$src/scripts/install-base.sh" "$base"
# A real WordPress release in the cache (Debian's package), laid out as the project publishes it.
ln -s /usr/share/wordpress "$root/wp-src/wordpress"
(cd "$root/wp-src" && zip -qr "$base/cache/wordpress-latest.zip" wordpress)
# Debian ships WordPress's themes in packages of their own; a release carries its default theme.
# A small stand-in under that theme's name renders the title and links the way themes do.
theme="$root/wp-theme/wordpress/wp-content/themes/twentytwentythree"
mkdir -p "$theme"
printf '/*\nTheme Name: Twenty Twenty-Three\n*/\n' >"$theme/style.css"
cat >"$theme/index.php" <<'PHP'
<!doctype html>
<html <?php language_attributes(); ?>><head><meta charset="utf-8"><title><?php bloginfo('name'); ?></title><?php wp_head(); ?></head>
<body><h1><a href="<?php echo esc_url(home_url('/')); ?>"><?php bloginfo('name'); ?></a></h1><?php wp_footer(); ?></body></html>
PHP
(cd "$root/wp-theme" && zip -qr "$base/cache/wordpress-latest.zip" wordpress)

export TAVRIK_BASE_DIR="$base" CAROOT="$root/ca"
export TAVRIK_LARAVEL_SKELETON_URL="https://127.0.0.1:9/laravel.zip"
export TAVRIK_WPCLI_URL="https://127.0.0.1:9/wp-cli.phar"
"$tavrikd" >"$root/tavrikd.log" 2>&1 &
pid=$!

stop() {
  kill -INT "$pid" 2>/dev/null || true
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
}
trap stop EXIT

i=0
# Asked only once something listens: a connection made before could end up connected to itself
# and hold the port the daemon is about to bind.
listening() { ss -Hltn 'sport = :48120' | grep -q .; }
until listening && curl -fs -o /dev/null http://127.0.0.1:48120/api 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "tavrikd did not come up:" >&2
    cat "$root/tavrikd.log" >&2
    exit 1
  fi
  sleep 0.2
done

mkdir -p "$shots"
status=0
TAVRIK_PID="$pid" SCREENSHOT_DIR="$shots" node --test --test-concurrency=1 \
  "$here/dashboard.test.mjs" || status=$?
echo "Dashboard screenshots: $shots"
if [ $status -ne 0 ]; then
  echo "--- tavrikd output ---" >&2
  tail -n 80 "$root/tavrikd.log" >&2
fi
stop
rm -rf "$root"
exit $status
