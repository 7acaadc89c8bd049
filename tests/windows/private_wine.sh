# Sourced by the suites that run Windows programs under wine, with `prefix` set to the build's wine
# prefix: a wine server of our own (its socket lives under /tmp/.wine-<uid>), which sees our
# processes, over a private copy-on-write view of that prefix, so that two wine servers never
# write one prefix. The rest of /tmp stays as it is: the build tree may be there. Sets `scratch`, a
# private folder that goes at exit, and exports WINEPREFIX.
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
