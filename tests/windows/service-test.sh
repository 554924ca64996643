#!/usr/bin/env bash
# The service framework as a real service under Wine's service control
# manager: the recording service (tests/windows/support/RecordingService.cpp)
# installed from a folder whose path holds blanks, its registration read
# back, started with net start, paused, interrogated and continued through
# ControlService (Wine's sc and net cannot pause), stopped with net stop, its
# start refused, ended by an error whose event-log entry is read, and removed
# while running; the pending states read with the controls they accept.
# scripts/wine-tests.sh runs it in its booted prefix:
#   tests/windows/service-test.sh BUILD_DIR WORK_DIR SYSTEM_LOG
# SYSTEM_LOG is the standard error of the program that booted the prefix:
# Wine prints the event-log entries of services there (eventlog channel).
set -uo pipefail
build=$1 work=$2 system_log=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/wine-service.sh
source "$here/support/wine-service.sh"

folder="$work/Program Files/Zelvo Test"
mkdir -p "$folder"
cp "$build/zelvo_windows_service.exe" "$folder/"
service="$folder/zelvo_windows_service.exe"
control="$build/zelvo_windows_control.exe"
events="$service.events"
windows_path="Z:${service//\//\\}"

# Install: registered, not started; a second install is refused.
run "$service" /INSTALL
expect_eq "install succeeds silently" "$rc:$out" "0:"
registration=$(read_registration)
# The path holds blanks, so it is quoted; no dependencies are named.
expect_eq "registration" "$registration" "$(printf '%s\n' \
  'DisplayName=Dynamic DNS Updater' 'ErrorControl=0x1' "ImagePath=\"$windows_path\"" \
  'ObjectName=LocalSystem' 'Start=0x2' 'Type=0x10')"
expect_eq "installed, not started" "$(state)" STOPPED
run "$service" /INSTALL
expect_eq "second install refused" "$rc" 1
[ -n "$out" ] || fail "second install names no error"

# Start, pause (its pending state held by the gate), interrogate, continue.
run net start ZelvoSvc
expect_eq "net start" "$rc" 0
expect_eq "started" "$(state)" RUNNING
# Every state reports the controls it accepts (stop 0x1, pause and continue
# 0x2, shutdown 0x4) and a pending one the wait hint of one second.
run "$control" ZelvoSvc pause
expect_eq "pause" "$rc:$out" "0:$(printf '%s\n' \
  'returned PAUSE_PENDING accepts 0x7 hint 1000 checkpoint' 'settled PAUSED accepts 0x7 hint 0')"
expect_eq "paused" "$(state)" PAUSED
run "$control" ZelvoSvc interrogate
expect_eq "interrogate reports the state again" "$rc:$out" \
  "0:$(printf '%s\n' 'returned PAUSED accepts 0x7 hint 0' 'settled PAUSED accepts 0x7 hint 0')"
# The worker serves a continue at once, from its paused wait: the manager may
# already hold RUNNING when ControlService returns.
run "$control" ZelvoSvc continue
case $out in
  $'returned CONTINUE_PENDING accepts 0x7 hint 1000 checkpoint\nsettled RUNNING accepts 0x7 hint 0' | \
    $'returned RUNNING accepts 0x7 hint 0\nsettled RUNNING accepts 0x7 hint 0')
    echo "ok: continue" ;;
  *) fail "continue: $rc [$out]" ;;
esac
expect_eq "running again" "$(state)" RUNNING

# Stop: the worker's ten-minute waits were each ended by the control at once,
# and the stop fixed the 5 s deadline.
run net stop ZelvoSvc
expect_eq "net stop" "$rc" 0
expect_eq "stopped" "$(state)" STOPPED
woke_ms=$(sed -n 's/^woke after \([0-9]*\) ms$/\1/p' "$events" | sort -n | tail -1)
if [ -z "$woke_ms" ] || [ "$woke_ms" -ge 30000 ]; then
  fail "a control did not end the wait: $woke_ms"
fi
deadline_ms=$(sed -n 's/^stop deadline in \([0-9]*\) ms$/\1/p' "$events")
if [ -z "$deadline_ms" ] || [ "$deadline_ms" -le 4000 ] || [ "$deadline_ms" -gt 5000 ]; then
  fail "stop deadline: $deadline_ms"
fi
expect_eq "the worker's events" "$(grep -v '^held$' "$events" | sed 's/[0-9][0-9]* ms$/N ms/')" \
  "$(printf '%s\n' start execute 'woke after N ms' 'state Running' 'woke after N ms' \
    'state Stopping' 'stop deadline in N ms' 'stopped with exit code 0')"
expect_eq "start warning in the event log" "$(entries)" "warn the recording service starts"

# A refused start and an error that ends the service: the process's exit
# code reported as the service-specific one with the stop, the error entry in
# the event log.
refused_events=$(printf '%s\n' start 'stopped with exit code 2')
failed_events=$(printf '%s\n' start execute 'stopped with exit code 3')
failed_entry="err Service failed on execute: the test asked the worker to fail"
for case in "refuse:2:$refused_events:" "fail:3:$failed_events:$failed_entry"; do
  IFS=: read -r marker code expected_events expected_entry <<<"${case//$'\n'/|}"
  : >"$events"
  : >"$service.$marker"
  errors_before=$(entries | grep -c '^err')
  run net start ZelvoSvc
  expect_eq "$marker: stopped" "$(wait_state STOPPED)" STOPPED
  exit_codes=$(read_exit_codes)
  expect_eq "$marker: exit codes" "$exit_codes" "WIN32_EXIT_CODE=1066 SERVICE_EXIT_CODE=$code "
  expect_eq "$marker: error entry" "$(entries | grep '^err' | tail -n +$((errors_before + 1)))" \
    "$expected_entry"
  expect_eq "$marker: the worker's events" "$(grep -v '^held$' "$events" | tr '\n' '|')" \
    "$expected_events|"
  rm -f "$service.$marker"
done

# Removed while running: it stays until it stops, then it is gone. Started
# and stopped with the gate held, so that the pending states can be read: no
# control is accepted while the service starts or stops.
run "$control" ZelvoSvc start
expect_eq "start pending, then running" "$rc:$out" "0:$(printf '%s\n' \
  'returned START_PENDING accepts 0x0 hint 1000 checkpoint' 'settled RUNNING accepts 0x7 hint 0')"
run "$service" /UNINSTALL
expect_eq "uninstall succeeds silently" "$rc:$out" "0:"
expect_eq "still running after removal" "$(state)" RUNNING
run "$control" ZelvoSvc stop
expect_eq "stop pending, then stopped" "$rc:$out" "0:$(printf '%s\n' \
  'returned STOP_PENDING accepts 0x0 hint 1000 checkpoint' 'settled STOPPED accepts 0x0 hint 0')"
expect_eq "gone once stopped" "$(wait_state NONE)" NONE
timeout 60 "$wine" reg query 'HKLM\System\CurrentControlSet\Services\ZelvoSvc' >/dev/null 2>&1 &&
  fail "the registration is still there"
run "$service" /UNINSTALL
expect_eq "second uninstall refused" "$rc" 1
[ -n "$out" ] || fail "second uninstall names no error"

finish "Service tests passed" "service checks failed"
