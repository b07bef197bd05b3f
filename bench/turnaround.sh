#!/usr/bin/env bash
# Per-block turnaround: from the box's "REQUEST_1024DOWN" to the last byte of the block and its
# checksum, measured by boxsim on its end of a pseudo-terminal. Two runs with the same options:
# stbup --headless first, then turnaround_responder, a bare single-threaded responder with every
# block ready, whose figures are what the machine and boxsim cost by themselves. Prints both and
# stbup's figures over the responder's. Each program's processor time, all threads, user and
# system, as the kernel accounted it over the whole run (start-up included), is divided by the
# blocks the box asked for: the CPU per block. Target: stbup's p99 under 300 microseconds.
# Exit status 1 when the target is missed.
#
#   [BUILD=build] [STBUP_ARGS="..."] bench/turnaround.sh [BOXES] [TARGET_P99_US]
#   (build first: cmake --build build --target stbup boxsim turnaround_responder cpu_run)
set -euo pipefail
cd "$(dirname "$0")/.."
boxes=${1:-5}
target=${2:-300}
source bench/lib.sh
for t in turnaround_responder cpu_run; do
  [ -x "$build/$t" ] || { echo "build $t in $build first" >&2; exit 2; }
done
boxsim_args=(--boxes "$boxes" --fast --stats --wake-timeout-ms 10000)

# "P50 P99" from boxsim's stats line.
percentiles() {
  sed -E 's/.*p50 ([0-9]+),.* p99 ([0-9]+),.*/\1 \2/' <<<"$1"
}
# "REQUESTS" from boxsim's stats line.
requests() {
  sed -E 's/.* over ([0-9]+) requests.*/\1/' <<<"$1"
}
# Microseconds of processor time per block from cpu_run's "USER SYSTEM" in FILE: "ALL USER SYSTEM".
per_block() {
  awk -v n="$2" '{ printf "%.1f %.1f %.1f", ($1 + $2) / n, $1 / n, $2 / n }' "$1"
}
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'
}

start_boxsim "${boxsim_args[@]}"
stbup_wrap=("$build/cpu_run" "$work/stbup.cpu")
start_stbup /dev/null
wait "$box" || { echo "boxsim failed with stbup:" >&2; cat "$work/err" >&2; exit 1; }
# Gone before the second run, so that it does not share the cores with it.
stop_stbup
tool_line=$(grep 'block round trip' "$work/err")

start_boxsim "${boxsim_args[@]}"
"$build/cpu_run" "$work/responder.cpu" "$build/turnaround_responder" "$slave" \
  2>"$work/responder.err" &
responder=$!
wait "$box" || {
  echo "boxsim failed with the responder:" >&2
  cat "$work/err" "$work/responder.err" >&2
  exit 1
}
wait "$responder" || { echo "the responder failed:" >&2; cat "$work/responder.err" >&2; exit 1; }
base_line=$(grep 'block round trip' "$work/err")

read -r p50 p99 <<<"$(percentiles "$tool_line")"
read -r base50 base99 <<<"$(percentiles "$base_line")"
echo "stbup:     ${tool_line#boxsim: }"
echo "responder: ${base_line#boxsim: }"
echo "stbup p50 ${p50} us, p99 ${p99} us; responder p50 ${base50} us, p99 ${base99} us"
echo "stbup/responder: p50 $(ratio "$p50" "$base50"), p99 $(ratio "$p99" "$base99")"
read -r cpu cpu_user cpu_sys <<<"$(per_block "$work/stbup.cpu" "$(requests "$tool_line")")"
read -r base_cpu base_user base_sys <<<"$(per_block "$work/responder.cpu" "$(requests "$base_line")")"
echo "CPU per block in us: stbup ${cpu} (user ${cpu_user}, system ${cpu_sys}); responder ${base_cpu} (user ${base_user}, system ${base_sys})"
echo "stbup/responder: CPU per block $(ratio "$cpu" "$base_cpu")"
if [ "$p99" -gt "$target" ]; then
  echo "p99 ${p99} us is above the target of ${target} us" >&2
  exit 1
fi
echo "p99 ${p99} us: within the target of ${target} us"
