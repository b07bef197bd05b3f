#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's own prefix (STBUP_WINEPREFIX, made by
# scripts/test-windows.sh), with Wine's own chatter kept off the program's output. The
# program's exit status is passed through.
#
# Under load Wine has, rarely (once in some thousand starts of the tests), ended a program
# before its main ran: a failure with nothing printed at all, which no test of ours gives (each
# prints before its first check). Such a start is made once more, and said so on standard
# error; the second start's result is the one that counts.
set -uo pipefail
: "${STBUP_WINEPREFIX:?run the Windows tests through scripts/test-windows.sh}"
export WINEPREFIX=$STBUP_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Through tee: what the program prints reaches the caller as it comes (a test that hangs still
# shows how far it got), and is kept to see whether there was any.
/usr/lib/wine/wine64 "$@" | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run.sh: $1 ended with status $status before printing anything; starting it again" >&2
  /usr/lib/wine/wine64 "$@"
  status=$?
fi
exit "$status"
