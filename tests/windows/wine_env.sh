# Sourced by the tests that run Windows programs under wine inside private namespaces
# (tests/isolate.sh). Given $prefix (the build's wine prefix), it sets up a wine server of our own
# (its socket lives under /tmp/.wine-<uid>), which sees our processes, over a private
# copy-on-write view of that prefix, so that two wine servers never write one prefix; the rest of
# /tmp stays as it is (the build tree may be there). Sets $scratch (a private tmpfs) and exports
# WINEPREFIX. winpath <unix path> prints the path as Windows names it (drive Z:).
scratch=$(mktemp -d /tmp/tavrik-wine-test.XXXXXX)
trap 'umount -l "$scratch" 2>/dev/null || true; rmdir "$scratch" 2>/dev/null || true' EXIT
mount -t tmpfs tmpfs "$scratch"
sockets=/tmp/.wine-$(id -u)
mkdir -p "$sockets"
mount -t tmpfs tmpfs "$sockets"
mkdir -p "$prefix" "$scratch/prefix" "$scratch/prefix.upper" "$scratch/prefix.work"
mount -t overlay overlay \
  -o "lowerdir=$prefix,upperdir=$scratch/prefix.upper,workdir=$scratch/prefix.work" \
  "$scratch/prefix"
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# use_standins <base directory> <standin.exe>: the base directory's nginx and php-cgi are the
# stand-in (tests/windows/standin.cpp), whose runs are noted in $scratch/standin.log (emptied).
use_standins() {
  mkdir -p "$1/nginx" "$1/php"
  cp "$2" "$1/nginx/nginx.exe"
  cp "$2" "$1/php/php-cgi.exe"
  TAVRIK_STANDIN_LOG=$(winpath "$scratch/standin.log")
  export TAVRIK_STANDIN_LOG
  : >"$scratch/standin.log"
}

failures=0
check() {  # check <what> <command...>
  what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

# wait_for_api <pid>: waits up to a minute for GET /api to answer; prints the answer.
wait_for_api() {
  answer=""
  for _ in $(seq 1 300); do
    # Asked only once something listens: a connection made before could end up connected to
    # itself and hold the port the daemon is about to bind.
    if ss -Hltn 'sport = :48120' | grep -q .; then
      answer=$(curl -s --max-time 2 http://127.0.0.1:48120/api || true)
    fi
    [ -n "$answer" ] && break
    kill -0 "$1" 2>/dev/null || break
    sleep 0.2
  done
  printf '%s' "$answer"
}

# wait_for_end <pid> <seconds>: whether the process ended within that time.
wait_for_end() {
  for _ in $(seq 1 $(($2 * 5))); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.2
  done
  ! kill -0 "$1" 2>/dev/null
}
