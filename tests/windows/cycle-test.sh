#!/usr/bin/env bash
# ZelvoSvc.exe itself as a real service under Wine's service control manager:
# installed from a folder whose path holds blanks, its registration read
# back, started with net start, a whole cycle against Linux-side loopback
# servers (an address page, a plain update endpoint, an HTTPS one checked
# against CAFile and one whose self-signed certificate is refused), the INI
# state and the log compared line for line with what the Linux build writes
# for the same INI, paused and continued, stopped, started again for an
# address change, an error that ends the service with its event-log entry,
# removed; then /ONCE, /CHECK and --version from the console with their exit
# codes. scripts/wine-tests.sh runs it in its booted prefix:
#   tests/windows/cycle-test.sh BUILD_DIR WORK_DIR SYSTEM_LOG
# WORK_DIR holds the test certificates (certs/); SYSTEM_LOG is the standard
# error of the program that booted the prefix, where Wine prints event-log
# entries (eventlog channel).
#
# Wine's Schannel refuses a certificate for an IP address as a name mismatch
# where Windows accepts it: the HTTPS servers are named localhost.
set -uo pipefail
build=$1 work=$2 system_log=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/wine-service.sh
source "$here/support/wine-service.sh"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null' EXIT
# The next event of the loopback servers ("REQUEST role line" or "REFUSED
# role"), waited for at most 60 s.
next_event() {
  local line=""
  read -r -t 60 line <&"$events" || line="no event"
  echo "$line"
}
# Waits (at most 60 s, checking the file every 0.2 s) until the log holds a
# line with `text`.
wait_log() {  # text
  local i
  for ((i = 0; i < 300; i++)); do
    grep -qF -- "$1" "$log" 2>/dev/null && return 0
    sleep 0.2
  done
  fail "no log line with \"$1\""
  return 1
}
# The log's lines without their time stamps, CR LF read as the line end
# (also of the continued lines of a server's text); a bare LF is named.
log_messages() {
  python3 - "$log" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read().decode("latin-1")
if re.search(r"(^|[^\r])\n", data):
    print("A LINE ENDS WITH A BARE LF")
for line in data.replace("\r\n", "\n").split("\n")[:-1]:
    print(re.sub(r"^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d ", "", line))
EOF
}
# The INI file with CR LF as LF and every time stamp as STAMP; a line that
# does not end with CR LF is named.
ini_state() {
  python3 - "$ini" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read().decode("latin-1")
for line in data.split("\n")[:-1]:
    if not line.endswith("\r"):
        print("NO CR LF: " + line)
    print(re.sub(r"\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d", "STAMP", line.rstrip("\r")))
EOF
}

# The servers, on the Linux side: Wine's sockets are the host's.
address_file=$work/cycle-address
echo 203.0.113.7 >"$address_file"
exec {events}< <(exec python3 "$here/support/cycle_servers.py" "$work/certs" "$address_file" \
  </dev/null & echo "PID $!"; wait)
read -r -t 10 _ server_pid <&"$events"
ready=$(next_event)
case $ready in READY\ *) ;; *) echo "The cycle servers did not start: $ready" >&2; exit 1 ;; esac
declare -A port
for pair in ${ready#READY }; do port[${pair%%=*}]=${pair#*=}; done
source_url="http://127.0.0.1:${port[source]}/ip"
update_url="http://127.0.0.1:${port[update]}/nic/update?ip="
tls_url="https://localhost:${port[tls]}/update?ip="
refused_url="https://localhost:${port[selfsigned]}/update?ip="

folder="$work/Program Files/Zelvo"
mkdir -p "$folder"
cp "$build/ZelvoSvc.exe" "$folder/"
cp "$work/certs/ca.pem" "$folder/"
exe="$folder/ZelvoSvc.exe"
ini="$folder/ZelvoSvc.ini"
log="$folder/ZelvoSvc.log"
windows_exe="Z:${exe//\//\\}"
write_ini() {  # extra lines of [Srv1]
  printf '%s\r\n' '[Source]' 'Interval=3600' 'Log=4' "URL=$source_url" \
    '[Srv1]' "URL=${update_url}%s" 'StatusOK=good' "$@" \
    '[Srv2]' "URL=${tls_url}%s" 'CAFile=ca.pem' 'StatusOK=good' \
    '[Srv3]' "URL=${refused_url}%s" 'CAFile=ca.pem' 'StatusOK=good' >"$ini"
}
# The log rows of one cycle at Log=4 that found `address`, after `change`.
debug_rows() {  # tag
  printf '[%s] debug info: %s\n' "$1" 'Resolve Host' "$1" Connecting "$1" Connected \
    "$1" 'Request Sent' "$1" 'Capture String' "$1" 'Request Close Socket' "$1" Disconnecting \
    "$1" 'Transaction Completed'
}
cycle_rows() {  # address change
  echo "[Source] connecting: $source_url"
  debug_rows Source
  echo "[Source] data rcvd.: $1"
  echo "Found [Source] IP:   $1"
  echo "$2"
  echo "[Srv1] connecting: $update_url$1"
  debug_rows Srv1
  printf '%s\n\t\n' "[Srv1] data rcvd.: good $1"
  echo "Updated [Srv1] $update_url$1"
  echo "[Srv2] connecting: $tls_url$1"
  debug_rows Srv2
  printf '%s\n\t\n' "[Srv2] data rcvd.: good $1"
  echo "Updated [Srv2] $tls_url$1"
  echo "[Srv3] connecting: $refused_url$1"
  debug_rows Srv3 | head -2
  echo "Exception at UPDATE [Srv3] $refused_url$1: TLS: certificate of localhost is not trusted: REASON"
}
# The log's messages with the two texts that vary left out: the seconds left
# of an interrupted wait and the system's words for an untrusted certificate.
messages() {
  log_messages | sed -e 's/\(Suspending for \)[0-9]* \(more seconds\)/\1N \2/' \
    -e 's/\(TLS: certificate of localhost is not trusted: \).*/\1REASON/'
}
suspend_row="Suspend for Interval=3600 interrupted by system's message. Suspending for N more seconds..."

# Install: registered, not started.
write_ini
run "$exe" /INSTALL /SILENT
expect_eq "install succeeds silently" "$rc:$out" "0:"
registration=$(read_registration)
expect_eq "registration" "$registration" "$(printf '%s\n' \
  'DisplayName=Dynamic DNS Updater' 'ErrorControl=0x1' "ImagePath=\"$windows_exe\"" \
  'ObjectName=LocalSystem' 'Start=0x2' 'Type=0x10')"
expect_eq "installed, not started" "$(state)" STOPPED
# A second installation fails: its error box (which Wine without a display
# does not show) and exit code 1, the registration unchanged.
run "$exe" /INSTALL /SILENT
expect_eq "second install refused" "$rc" 1
expect_eq "still installed, not started" "$(state)" STOPPED

# A whole cycle: the source, the plain update, the HTTPS one checked against
# CAFile, the refused one, each seen by its server.
run net start ZelvoSvc
expect_eq "net start" "$rc" 0
expect_eq "source asked" "$(next_event)" "REQUEST source GET /ip HTTP/1.0"
expect_eq "plain update" "$(next_event)" "REQUEST update GET /nic/update?ip=203.0.113.7 HTTP/1.0"
expect_eq "HTTPS update with CAFile" "$(next_event)" "REQUEST tls GET /update?ip=203.0.113.7 HTTP/1.0"
expect_eq "self-signed certificate refused" "$(next_event)" "REFUSED selfsigned"
wait_log "Exception at UPDATE [Srv3]"
expect_eq "running" "$(state)" RUNNING

# Pause and continue through ControlService (Wine's sc and net cannot); each
# request ends the interval's wait, which then goes on.
run "$build/zelvo_windows_control.exe" ZelvoSvc pause
expect_eq "pause" "$(printf '%s\n' "$out" | tail -1 | cut -d' ' -f1-2)" "settled PAUSED"
expect_eq "paused" "$(state)" PAUSED
run "$build/zelvo_windows_control.exe" ZelvoSvc continue
expect_eq "continue" "$(printf '%s\n' "$out" | tail -1 | cut -d' ' -f1-2)" "settled RUNNING"
expect_eq "running again" "$(state)" RUNNING

run net stop ZelvoSvc
expect_eq "net stop" "$rc" 0
expect_eq "stopped" "$(wait_state STOPPED)" STOPPED
exit_codes=$(read_exit_codes)
expect_eq "a stop ends with exit code 0" "$exit_codes" "WIN32_EXIT_CODE=0 SERVICE_EXIT_CODE=0 "

# The log as the Linux build writes it for this INI (tests/e2e: the start
# line, the Log=4 rows of a cycle, the interval's wait interrupted by the
# pause and by the stop (the continue is served inside the pause), one empty
# closing line), each row ending with CR LF.
start_row="Zelvo Service 1.3.3.0 started. INI file Z:${ini//\//\\}"
expect_eq "log of the first run" "$(messages)" "$(
  echo "$start_row"
  cycle_rows 203.0.113.7 "IP changed from () to (203.0.113.7)"
  printf '%s\n' "$suspend_row" "$suspend_row" ""
)"
expect_eq "INI state" "$(ini_state)" "$(printf '%s\n' '[Source]' 'Interval=3600' 'Log=4' \
  "URL=$source_url" '[Srv1]' "URL=${update_url}%s" 'StatusOK=good' \
  'LastAttmpt=STAMP' 'LastUpdate=STAMP' \
  '[Srv2]' "URL=${tls_url}%s" 'CAFile=ca.pem' 'StatusOK=good' 'LastAttmpt=STAMP' 'LastUpdate=STAMP' \
  '[Srv3]' "URL=${refused_url}%s" 'CAFile=ca.pem' 'StatusOK=good' 'LastAttmpt=STAMP' \
  "LastFailure=STAMP $(sed -n 's/^LastFailure=.\{19\} //p' "$ini" | tr -d '\r')" \
  '' '[Status]' 'LastIP=203.0.113.7' 'Changed=STAMP')"
case $(sed -n 's/^LastFailure=.\{19\} //p' "$ini" | tr -d '\r') in
  "TLS: certificate of localhost is not trusted: "?*) echo "ok: the refusal stored" ;;
  *) fail "the refusal stored: $(grep LastFailure "$ini")" ;;
esac

# An address change: the next start's cycle pushes it to every server.
echo 203.0.113.8 >"$address_file"
: >"$log"
run net start ZelvoSvc
expect_eq "second start" "$rc" 0
expect_eq "source asked again" "$(next_event)" "REQUEST source GET /ip HTTP/1.0"
expect_eq "change pushed" "$(next_event)" "REQUEST update GET /nic/update?ip=203.0.113.8 HTTP/1.0"
expect_eq "change pushed over HTTPS" "$(next_event)" \
  "REQUEST tls GET /update?ip=203.0.113.8 HTTP/1.0"
expect_eq "refused again" "$(next_event)" "REFUSED selfsigned"
wait_log "Exception at UPDATE [Srv3]"
run net stop ZelvoSvc
expect_eq "second stop" "$(wait_state STOPPED)" STOPPED
expect_eq "log of the address change" "$(messages)" "$(
  echo "$start_row"
  cycle_rows 203.0.113.8 "IP changed from (203.0.113.7) to (203.0.113.8)"
  printf '%s\n' "$suspend_row" ""
)"
expect_eq "new address stored" "$(grep '^LastIP=' "$ini" | tr -d '\r')" "LastIP=203.0.113.8"

# An error that ends the service: exit code 3 as the service-specific one,
# the error entry in the event log.
write_ini 'Data={"a":"%s","b":"%2:s"}'
errors_before=$(entries | grep -c '^err')
run net start ZelvoSvc
expect_eq "failed: source asked" "$(next_event)" "REQUEST source GET /ip HTTP/1.0"
expect_eq "failed: stopped" "$(wait_state STOPPED)" STOPPED
exit_codes=$(read_exit_codes)
expect_eq "failed: exit codes" "$exit_codes" "WIN32_EXIT_CODE=1066 SERVICE_EXIT_CODE=3 "
expect_eq "failed: error entry" "$(entries | grep '^err' | tail -n +$((errors_before + 1)))" \
  "err Service failed on execute: No argument for format '%2:s'"

run "$exe" /UNINSTALL /SILENT
expect_eq "uninstall succeeds silently" "$rc:$out" "0:"
expect_eq "gone" "$(wait_state NONE)" NONE

# From the console: one cycle with /ONCE (every due update done: 0; the
# refused one: 3), /CHECK and --version.
printf '%s\r\n' '[Source]' 'Interval=3600' 'Log=1' "URL=$source_url" \
  '[Srv1]' "URL=${update_url}%s" 'StatusOK=good' >"$ini"
echo 203.0.113.9 >"$address_file"
run "$exe" /ONCE --quiet
expect_eq "/ONCE updates and ends with 0" "$rc" 0
expect_eq "/ONCE: source" "$(next_event)" "REQUEST source GET /ip HTTP/1.0"
expect_eq "/ONCE: update" "$(next_event)" "REQUEST update GET /nic/update?ip=203.0.113.9 HTTP/1.0"
printf '%s\r\n' '[Source]' 'Interval=3600' 'Log=1' "URL=$source_url" \
  '[Srv1]' "URL=${refused_url}%s" 'CAFile=ca.pem' 'StatusOK=good' >"$ini"
run "$exe" /ONCE /FORCE --quiet
expect_eq "/ONCE with a refused update ends with 3" "$rc" 3
expect_eq "/ONCE /FORCE: source" "$(next_event)" "REQUEST source GET /ip HTTP/1.0"
expect_eq "/ONCE /FORCE: refused" "$(next_event)" "REFUSED selfsigned"
# /RUN in the console until Ctrl-C: Wine turns the SIGINT that timeout
# passes on into the console's Ctrl-C event.
: >"$log"
timeout 60 "$wine" "$exe" /RUN --quiet >/dev/null 2>&1 &
console_pid=$!
expect_eq "/RUN: source" "$(next_event)" "REQUEST source GET /ip HTTP/1.0"
expect_eq "/RUN: the failed update tried again" "$(next_event)" "REFUSED selfsigned"
wait_log "Exception at UPDATE [Srv1]"
kill -INT "$console_pid"
wait "$console_pid"
expect_eq "/RUN ends with 0 on Ctrl-C" "$?" 0
expect_eq "/RUN: the log's closing line" "$(messages | tail -1)" ""
run "$exe" /CHECK
expect_eq "/CHECK of a sound INI" "$rc" 0
printf '%s\r\n' '[Source]' 'Log=1' >"$ini"
run "$exe" /CHECK
expect_eq "/CHECK of an INI without Interval" "$rc" 2
run "$exe" --version
expect_eq "--version" "$rc:$out" "0:ZelvoSvc 1.3.3.0"
run "$exe" --help
expect_eq "--help names the Windows service switches" "$rc:$(printf '%s\n' "$out" | grep '^  /INSTALL')" \
  "0:  /INSTALL    register the service ZelvoSvc, started automatically (not started now)"

# Started from the console without a switch, the program is no service
# process: the connection to the service control manager fails (after 10 s
# under Wine), an error entry goes to the event log and the help box follows
# (Wine without a display shows none: MessageBoxA returns at once); exit code
# 1. A console program's entries appear on its own standard error.
WINEDEBUG=-all,err+eventlog run "$exe"
expect_eq "a console start ends with 1" "$rc" 1
entry=$(printf '%s\n' "$out" | sed -n 's/^[0-9a-f]*:err:eventlog:ReportEventW L"\(.*\)"$/\1/p')
case $entry in
  "ZelvoSvc could not connect to the service control manager ("?*"): started from a command prompt, the service does not run.")
    echo "ok: the failed connection's event-log entry" ;;
  *) fail "the failed connection's event-log entry: [$out]" ;;
esac

finish "Cycle tests passed" "cycle checks failed"
