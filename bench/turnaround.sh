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
[ -x build/stbup ] && [ -x build/boxsim ] || { echo "build stbup and boxsim first" >&2; exit 2; }

work=$(mktemp -d)
tool=""
cleanup() {
  # stbup writes its settings as it ends: let it finish before its settings folder goes.
  if [ -n "$tool" ]; then
    kill -TERM "$tool" 2>/dev/null || true
    wait "$tool" 2>/dev/null || true
  fi
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build/boxsim --boxes "$boxes" --fast --stats --wake-timeout-ms 10000 >"$work/out" 2>"$work/err" &
box=$!
for _ in $(seq 50); do [ -s "$work/out" ] && break; sleep 0.1; done
mkdir -p "$work/config/stbup"
printf '[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\nFileName=\nComPort=%s\nPortIndex=0\n' \
  "$(head -n 1 "$work/out")" >"$work/config/stbup/registry.ini"
XDG_CONFIG_HOME="$work/config" build/stbup --headless >/dev/null 2>"$work/stbup.err" &
tool=$!

wait "$box" || { echo "boxsim failed:" >&2; cat "$work/err" >&2; exit 1; }
line=$(grep 'block round trip' "$work/err")
echo "$line"
p99=$(sed -E 's/.*p99 ([0-9]+).*/\1/' <<<"$line")
if [ "$p99" -gt "$target" ]; then
  echo "p99 ${p99} us is above the target of ${target} us" >&2
  exit 1
fi
echo "p99 ${p99} us: within the target of ${target} us"
