#!/bin/sh
# Installs everything Tavrik Server needs on Debian 12, from Debian's packages, plus the mail
# catcher (and, for the dashboard tests only, two packages) from the npm registry.
# Safe to run again: apt-get skips what is already there.
set -eu
export DEBIAN_FRONTEND=noninteractive

build_pkgs="build-essential cmake pkg-config git ca-certificates ccache
  libcpp-httplib-dev nlohmann-json3-dev libcurl4-openssl-dev libzip-dev libssl-dev
  libfmt-dev libhowardhinnant-date-dev libgtest-dev libgmock-dev googletest libbenchmark-dev jq"
stack_pkgs="nginx php-cgi php-cli php-mysql php-mbstring php-xml php-curl php-zip php-gd php-intl
  php-bcmath php-sqlite3 mariadb-server mariadb-client mkcert libnss3-tools composer adminer
  libcurl4 libzip4 unzip zip curl procps iproute2 util-linux openssl msmtp"
test_pkgs="wordpress php-laravel-framework php-vlucas-phpdotenv docker-compose chromium fonts-dejavu-core"

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: run as root" >&2
  exit 1
fi

apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $build_pkgs $stack_pkgs ${TAVRIK_SETUP_TEST:+$test_pkgs}

# Debian starts its own copies of the stack on install; Tavrik Server runs private ones under
# its base directory, so the system services must not hold the ports.
for svc in nginx mariadb mysql php8.2-fpm; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$svc" 2>/dev/null; then
    systemctl stop "$svc" || true
    systemctl disable "$svc" >/dev/null 2>&1 || true
  fi
  if [ -x "/etc/init.d/$svc" ]; then "/etc/init.d/$svc" stop >/dev/null 2>&1 || true; fi
done

# The mail catcher and the dashboard's browser tests run on Node.js; the machine's own is kept
# when there is one.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  apt-get install -y -q --no-install-recommends nodejs npm
fi

# The stack's mail catcher (SMTP 1025, web view 8025) in a fixed place outside any home:
# exactly the tree of the lock file, every package checked against its hash, no install scripts
# run. Installed again only when the lock file changed.
catcher_src="$(cd "$(dirname "$0")/mail-catcher" && pwd)"
catcher_dir=/opt/tavrik/maildev
if ! cmp -s "$catcher_src/package-lock.json" "$catcher_dir/package-lock.json" ||
  [ ! -x "$catcher_dir/node_modules/.bin/maildev" ]; then
  mkdir -p "$catcher_dir"
  cp "$catcher_src/package.json" "$catcher_src/package-lock.json" "$catcher_dir/"
  (cd "$catcher_dir" && npm ci --omit=dev --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

# The dashboard's browser tests drive Debian's Chromium through playwright-core (no browser
# download) and check accessibility with axe-core, both from the npm registry.
if [ -n "${TAVRIK_SETUP_TEST:-}" ]; then
  (cd "$(dirname "$0")/../tests/ui" && npm install --no-audit --no-fund --no-package-lock --loglevel=error)
fi
