#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's own prefix (STBUP_WINEPREFIX, made by
# scripts/test-windows.sh), with Wine's own chatter kept off the program's output. The
# program's exit status is passed through.
set -euo pipefail
: "${STBUP_WINEPREFIX:?run the Windows tests through scripts/test-windows.sh}"
export WINEPREFIX=$STBUP_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec /usr/lib/wine/wine64 "$@"
