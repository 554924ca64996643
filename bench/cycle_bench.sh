#!/usr/bin/env bash
# Side-by-side cycle cost of ZelvoSvc and Debian's inadyn against one loopback
# address page and dyndns2 endpoint, inside a private network namespace (only
# loopback is reachable, so inadyn's fall-back to a public address service can
# never be used). Needs root (unshare -n), python3 and inadyn (apt-get install
# inadyn). Usage: bench/cycle_bench.sh [path/to/ZelvoSvc] [server counts...]
# (defaults: build/ZelvoSvc, 1 10 100 1000).
#   bench/cycle_bench.sh --callgrind [path/to/ZelvoSvc] [servers]
# profiles the first two cycles of ZelvoSvc under callgrind instead and prints
# its top functions (callgrind.out.zelvo is left in the current folder).
#   bench/cycle_bench.sh --same-address [path/to/ZelvoSvc] [server counts...]
# measures cycles in which the address does not change instead (after the first
# cycle the page shows the same address; CPU over five one-second cycles).
#   bench/cycle_bench.sh --without-flushes [path/to/ZelvoSvc] [server counts...]
# runs ZelvoSvc with fsync and fdatasync turned into no-ops (an LD_PRELOAD
# library built here with cc): a diagnostic that shows what its durable writes
# cost, never a way to run the service.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != "--inside" ]; then
  mode=()
  if [ "${1:-}" = "--callgrind" ]; then mode=(--callgrind); shift; fi
  if [ "${1:-}" = "--same-address" ]; then export ZELVO_BENCH_SAME=1; shift; fi
  if [ "${1:-}" = "--without-flushes" ]; then
    shift
    noflush=$(mktemp -d)/noflush.so
    printf 'int fsync(int fd) { (void)fd; return 0; }\nint fdatasync(int fd) { (void)fd; return 0; }\n' |
      cc -shared -fPIC -x c - -o "$noflush"
    export ZELVO_BENCH_PRELOAD=$noflush
  fi
  exe=${1:-"$here/../build/ZelvoSvc"}
  [ -x "$exe" ] || { echo "no executable at $exe (build first)" >&2; exit 1; }
  shift || true
  exec unshare -n "$0" --inside "${mode[@]}" "$(readlink -f "$exe")" "$@"
fi
shift
ip link set lo up
exec python3 "$here/cycle_bench.py" "$@"
