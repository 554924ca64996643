#!/usr/bin/env bash
# Fair side-by-side benchmark of ZelvoSvc and Debian's inadyn, in rounds of
# rotated order, inside a private network namespace (only loopback exists, so
# inadyn's fall-back to a public address service can never be reached). Needs
# root (unshare -n), python3, openssl and inadyn (apt-get install inadyn).
#   bench/peer_bench.sh [path/to/ZelvoSvc] [--rounds N] [--sizes 1,10,50,100] [--quick]
# (defaults: build/ZelvoSvc, 5 rounds, sizes 1,10,50,100; --quick: 1 round,
# sizes 1,10, to check the set-up). See bench/peer_bench.py for what it measures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != "--inside" ]; then
  exe="$here/../build/ZelvoSvc"
  if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then exe=$1; shift; fi
  [ -x "$exe" ] || { echo "no executable at $exe (build first)" >&2; exit 1; }
  for p in python3 openssl unshare; do
    command -v $p >/dev/null || { echo "$p is needed" >&2; exit 1; }
  done
  exec unshare -n "$0" --inside "$(readlink -f "$exe")" "$@"
fi
shift
ip link set lo up
exec python3 "$here/peer_bench.py" "$@"
