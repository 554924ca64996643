#!/usr/bin/env bash
# Runs the cross-built Windows tests under Wine: a temporary WINEPREFIX with a
# persistent wineserver (ended by its pid at the end), the loopback HTTPS
# servers of the tests on the Linux side (Wine shares the host's network), the
# unit tests, then the service tests under Wine's service control manager (the
# framework, then whole cycles of ZelvoSvc.exe), and a time limit on every step.
#   scripts/wine-tests.sh [BUILD_DIR] [gtest filter]
# The service tests run only when no filter is given.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
filter=${2:-*}
limit_s=${ZELVO_WINE_TEST_LIMIT_S:-600}
started=$SECONDS

work=$(mktemp -d)
server_pid=""
wineserver_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  if [ -n "$wineserver_pid" ]; then
    # Ends every Wine process of the prefix (the services Wine started in it
    # too), then the server itself, which is our child: waited for.
    "$wineserver" -k 2>/dev/null || kill "$wineserver_pid" 2>/dev/null || true
    wait "$wineserver_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM  # so that the cleanup runs on a signal too

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko dialog in a fresh prefix, no window system needed.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY=
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINESERVER=$wineserver

# The test certificates: a CA and the servers' certificates for localhost,
# for another name, and a self-signed one; an empty file for the CA file
# that holds none. RSA keys: Wine's check of an ECDSA signature refuses a
# valid one now and then ("certificate signature failure").
certs=$work/certs
mkdir -p "$certs"
make_cert() {  # name subject-alt-names [issuer]
  local name=$1 san=$2 issuer=${3:-}
  openssl req -new -newkey rsa:2048 -nodes \
    -keyout "$certs/$name.key" -subj "/CN=${name}" -out "$certs/$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\n' \
    "$san" >"$certs/$name.ext"
  if [ -n "$issuer" ]; then
    openssl x509 -req -in "$certs/$name.csr" -CA "$certs/$issuer.pem" -CAkey "$certs/$issuer.key" \
      -CAcreateserial -days 30 -extfile "$certs/$name.ext" -out "$certs/$name.pem" 2>/dev/null
  else
    openssl x509 -req -in "$certs/$name.csr" -signkey "$certs/$name.key" -days 30 \
      -extfile "$certs/$name.ext" -out "$certs/$name.pem" 2>/dev/null
  fi
}
openssl req -x509 -newkey rsa:2048 -nodes -days 30 \
  -keyout "$certs/ca.key" -subj "/CN=Zelvo Test CA" -out "$certs/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  2>/dev/null
make_cert good "DNS:localhost,IP:127.0.0.1" ca
make_cert other "DNS:other.example" ca
make_cert selfsigned "DNS:localhost"
: >"$certs/empty.pem"
fingerprint() {
  openssl x509 -in "$1" -noout -fingerprint -sha256 | sed 's/.*=//'
}

# The servers print their ports once they listen.
exec {server_out}< <(exec python3 tests/windows/support/tls_servers.py "$certs" </dev/null \
  & echo "PID $!"; wait)
read -r -t 10 _ server_pid <&"$server_out"
ready=""
read -r -t 10 ready <&"$server_out" || true
case $ready in READY\ *) ;; *) echo "The test servers did not start" >&2; exit 1 ;; esac

# The prefix, booted once by the persistent server all runs share. A keeper
# program boots it and lives until the end: Wine ends the prefix's system
# processes with its last program, and a restarted service control manager
# would start every automatic service again while the tests talk to it. The
# keeper says so once the manager has started the automatic services. Its
# standard error is that of the manager and of every service: Wine prints
# event-log entries there, on the eventlog channel.
mkdir -p "$WINEPREFIX"
"$wineserver" -f -p &
wineserver_pid=$!
system_log=$work/wine-system.log
exec {keeper_out}< <(WINEDEBUG=-all,err+eventlog,warn+eventlog \
  exec "$wine" "$build/zelvo_windows_control.exe" keep 2>"$system_log" </dev/null)
keeping=""
read -r -t 300 keeping <&"$keeper_out" || true
keeping=${keeping%$'\r'}
if [ "$keeping" != keeping ]; then
  echo "The Wine prefix did not start: ${keeping:-no answer}" >&2
  exit 1
fi
echo "Wine prefix ready after $((SECONDS - started)) s"

export ZELVO_TLS_PORTS=${ready#READY }
export ZELVO_TLS_CERTS="Z:${certs//\//\\}"
ZELVO_TLS_GOOD_SHA256=$(fingerprint "$certs/good.pem")
ZELVO_TLS_SELFSIGNED_SHA256=$(fingerprint "$certs/selfsigned.pem")
export ZELVO_TLS_GOOD_SHA256 ZELVO_TLS_SELFSIGNED_SHA256

status=0
timeout "$limit_s" "$wine" "$build/zelvo_windows_unit.exe" --gtest_filter="$filter" || status=$?
# The service tests, with every test only (no filter given): the framework
# with a recording service, then ZelvoSvc.exe itself through whole cycles.
if [ "$filter" = "*" ]; then
  for script in service-test.sh cycle-test.sh; do
    timeout "$limit_s" bash "tests/windows/$script" "$(cd "$build" && pwd)" "$work" \
      "$system_log" || status=1
  done
fi
echo "Windows tests took $((SECONDS - started)) s in all"
exit "$status"
