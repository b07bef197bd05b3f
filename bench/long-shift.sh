#!/usr/bin/env bash
# A long shift: build/stbup --headless serves BOXES boxes of boxsim --fast in a row; prints
# its resident memory and open descriptors after box 20 and after the last box, and fails
# when the memory grew by more than TARGET_PERCENT (default 10) between the two.
#
#   [BUILD=build] [STBUP_ARGS="..."] bench/long-shift.sh [BOXES] [TARGET_PERCENT]
#   (build first: cmake --build build)
set -euo pipefail
cd "$(dirname "$0")/.."
boxes=${1:-1000}
target=${2:-10}
early=20
[ "$boxes" -gt "$early" ] || { echo "BOXES must be more than $early" >&2; exit 2; }
source bench/lib.sh

# One box more than measured: the figures are taken while the line is still open.
start_boxsim --boxes "$((boxes + 1))" --fast --wake-timeout-ms 10000
start_stbup "$work/log"

# Memory in kB and descriptors of the running tool.
sample() {
  echo "$(awk '/^VmRSS:/ {print $2}' "/proc/$tool/status") $(ls "/proc/$tool/fd" | wc -l)"
}
done_boxes() {
  local n
  n=$(grep -c '^Upgrade End$' "$work/log" 2>/dev/null || true)
  echo "${n:-0}"
}

first="" last=""
while kill -0 "$box" 2>/dev/null && kill -0 "$tool" 2>/dev/null; do
  n=$(done_boxes)
  if [ -z "$first" ] && [ "$n" -ge "$early" ]; then first=$(sample); fi
  if [ "$n" -ge "$boxes" ]; then last=$(sample); break; fi
  sleep 0.2
done
if [ -z "$first" ] || [ -z "$last" ]; then
  echo "the run ended after $(done_boxes) boxes:" >&2
  tail -n 5 "$work/err" "$work/log" >&2
  exit 1
fi
read -r rss1 fd1 <<<"$first"
read -r rss2 fd2 <<<"$last"
echo "after box $early: ${rss1} kB resident, $fd1 descriptors"
echo "after box $boxes: ${rss2} kB resident, $fd2 descriptors"
growth=$(( (rss2 - rss1) * 1000 / rss1 ))
echo "memory growth: $((growth / 10)).$((growth % 10)) % (target: under $target %)"
status=0
[ "$fd1" -eq "$fd2" ] || { echo "the open descriptors changed" >&2; status=1; }
[ "$growth" -lt $((target * 10)) ] || { echo "memory grew by more than $target %" >&2; status=1; }
exit "$status"
