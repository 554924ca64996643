# Shell helpers of the service tests under Wine, sourced by service-test.sh
# and cycle-test.sh: checks counted in $failures, Windows programs run under
# Wine, the ZelvoSvc service's state, registration and exit codes read back,
# and the event-log entries Wine prints to $system_log (the standard error of
# the program that booted the prefix).
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # what actual expected
  if [ "$2" == "$3" ]; then echo "ok: $1"; else fail "$1: got [$2], expected [$3]"; fi
}
# Runs a Windows program: its standard output and error (CR LF turned into
# LF, Wine's own notes left out) in $out, its exit code in $rc.
run() {
  local raw
  raw=$(timeout 60 "$wine" "$@" 2>&1)
  rc=$?
  out=$(printf '%s\n' "$raw" | tr -d '\r' | grep -v '^wine: ')
}
# The state sc query reports ("RUNNING"), or "NONE" when there is no service.
state() {
  timeout 60 "$wine" sc query ZelvoSvc 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *STATE *: [0-9]*  *\([A-Z_]*\).*/\1/p' | grep . || echo NONE
}
# A bounded poll of sc query (at most 40 queries and 60 s) until `want`.
wait_state() {  # want
  local s i started=$SECONDS
  for ((i = 0; i < 40 && SECONDS - started < 60; i++)); do
    s=$(state)
    [ "$s" == "$1" ] && break
  done
  echo "$s"
}
# The service's registry values that the tests compare, name=value a line,
# sorted.
read_registration() {
  timeout 60 "$wine" reg query 'HKLM\System\CurrentControlSet\Services\ZelvoSvc' \
    2>/dev/null | tr -d '\r' | sed -n 's/^ *\([A-Za-z]*\) *REG_[A-Z_]* *\(.*\)$/\1=\2/p' |
    grep -E '^(DependOnService|DependOnGroup|DisplayName|ErrorControl|ImagePath|ObjectName|Start|Type)=' |
    sort
}
# The exit codes sc query reports: "WIN32_EXIT_CODE=N SERVICE_EXIT_CODE=M ".
read_exit_codes() {
  timeout 60 "$wine" sc query ZelvoSvc 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *\(WIN32_EXIT_CODE\|SERVICE_EXIT_CODE\) *: \([0-9]*\) .*/\1=\2/p' | tr '\n' ' '
}
# Event-log entries as Wine prints them: the level and the text.
entries() {
  tr -d '\r' <"$system_log" | sed -n 's/^[0-9a-f]*:\(err\|warn\):eventlog:ReportEventW L"\(.*\)"$/\1 \2/p'
}
# Says how the checks went and ends the test, failed when one check failed.
finish() {  # passed_line failed_words ("Service tests passed" "service checks failed")
  [ "$failures" -eq 0 ] && echo "$1" || echo "$failures $2"
  exit $((failures > 0))
}
