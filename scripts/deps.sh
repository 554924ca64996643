#!/usr/bin/env bash
# Installs what building and testing Zelvo needs on Debian 12, when missing.
# Another package run holding the package manager's lock is waited for (up
# to five minutes) instead of failing at once.
set -euo pipefail
lock_wait=300
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in "$@"; do have_pkg "$p" || need+=("$p"); done

# Runs apt-get; apt waits for the dpkg lock by itself, while a held lock of the
# package lists makes "update" fail at once: that is tried again every five
# seconds until lock_wait has passed.
apt_get() {
  local deadline=$((SECONDS + lock_wait)) out
  while :; do
    if out=$($SUDO env DEBIAN_FRONTEND=noninteractive apt-get \
        -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>&1); then
      [ -z "$out" ] || printf '%s\n' "$out"
      return 0
    fi
    if ! grep -q "Could not get lock" <<<"$out" || [ "$SECONDS" -ge "$deadline" ]; then
      printf '%s\n' "$out" >&2
      return 1
    fi
    echo "Waiting for another package run to end..." >&2
    sleep 5
  done
}

if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${need[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${need[@]}"
fi
