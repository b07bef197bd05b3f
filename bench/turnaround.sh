#!/usr/bin/env bash
# Per-block turnaround: from the box's "REQUEST_1024DOWN" to the last byte of the block and its
# checksum, measured by boxsim on its end of a pseudo-terminal while build/stbup --headless
# serves it. Target: p99 under 300 microseconds. Exit status 1 when the target is missed.
#
#   bench/turnaround.sh [BOXES] [TARGET_P99_US]      (build first: cmake --build build)
set -euo pipefail
cd "$(dirname "$0")/.."
boxes=${1:-5}
target=${2:-300}
source bench/lib.sh

start_boxsim --boxes "$boxes" --fast --stats --wake-timeout-ms 10000
start_stbup /dev/null

wait "$box" || { echo "boxsim failed:" >&2; cat "$work/err" >&2; exit 1; }
line=$(grep 'block round trip' "$work/err")
echo "$line"
p99=$(sed -E 's/.*p99 ([0-9]+).*/\1/' <<<"$line")
if [ "$p99" -gt "$target" ]; then
  echo "p99 ${p99} us is above the target of ${target} us" >&2
  exit 1
fi
echo "p99 ${p99} us: within the target of ${target} us"
