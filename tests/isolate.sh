#!/bin/sh
# Runs a command inside private network, mount and process namespaces: loopback only, a private
# copy of /etc/hosts bind-mounted over the real one, and every process it starts ends with it.
set -eu
if [ "${TAVRIK_ISOLATED:-}" = 1 ]; then exec "$@"; fi
exec unshare --net --mount --pid --fork --mount-proc --propagation private sh -c '
  set -eu
  ip link set lo up
  hosts=$(mktemp /tmp/tavrik-hosts.XXXXXX)
  cp /etc/hosts "$hosts"
  mount --bind "$hosts" /etc/hosts
  rm -f "$hosts"  # the mount keeps the file alive for as long as the namespace lives
  export TAVRIK_ISOLATED=1
  exec "$@"' isolate "$@"
