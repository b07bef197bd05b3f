#!/usr/bin/env bash
# Lanes at scale. First a station alone serves BOXES boxes of boxsim --fast; then one stbup
# with LANES lanes serves LANES boxsims at once, BOXES boxes each, as one run of LANES x BOXES
# boxes with a record. Prints each lane's per-block turnaround (boxsim's p50 and p99, from the
# box's request to the block's last byte) beside the lone station's, and fails when a lane's
# p50 or p99 is above RATIO times the lone one's, or when a box was lost: every boxsim must
# end content, and the record must hold every box, upgraded. Last, LANES lanes on lines with
# no box behind them for IDLE_S seconds (after their start): their processor time, all
# threads, as a share of one core (target: under 1 %).
#
#   [BUILD=build] bench/lanes.sh [LANES] [BOXES] [RATIO] [IDLE_S]
#   (build first: cmake --build build --target stbup boxsim cpu_run turnaround_responder)
#
# For reference it also runs LANES stations in processes of their own, and LANES bare
# responders (turnaround_responder), on the same number of boxsims: what the machine gives.
set -euo pipefail
cd "$(dirname "$0")/.."
lanes=${1:-8}
boxes=${2:-100}
ratio_target=${3:-1.5}
idle_s=${4:-20}
source bench/lib.sh
[ -x "$build/cpu_run" ] || { echo "build cpu_run in $build first" >&2; exit 2; }
boxsim_args=(--boxes "$boxes" --fast --stats --wake-timeout-ms 30000)

# "P50 P99" from a boxsim's stats line in FILE.
percentiles() {
  sed -nE 's/.*block round trip in us: p50 ([0-9]+),.* p99 ([0-9]+),.*/\1 \2/p' "$1"
}
over() {
  awk -v a="$1" -v b="$2" -v r="$ratio_target" 'BEGIN { exit !(a > b * r) }'
}
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
# boxsim number $1 with the options after it; its pseudo-terminal's path in $work/box$1.out.
start_lane_box() {
  local n=$1
  shift
  "$build/boxsim" "$@" >"$work/box$n.out" 2>"$work/box$n.err" &
  lane_pids+=($!)
  for _ in $(seq 50); do [ -s "$work/box$n.out" ] && break; sleep 0.1; done
  [ -s "$work/box$n.out" ] || { echo "boxsim $n did not start" >&2; exit 1; }
  ports+=(--port "$(head -n 1 "$work/box$n.out")")
}
run_stbup() {
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" "$@"
}
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"

echo "== a station alone, $boxes boxes"
lane_pids=() ports=()
start_lane_box 0 "${boxsim_args[@]}"
run_stbup "$build/stbup" --headless "${ports[@]}" --boxes "$boxes" >/dev/null 2>"$work/alone.err"
wait "${lane_pids[0]}" || { echo "boxsim failed with the station alone:" >&2; cat "$work/box0.err" >&2; exit 1; }
read -r alone50 alone99 <<<"$(percentiles "$work/box0.err")"
echo "alone: p50 ${alone50} us, p99 ${alone99} us"

echo "== $lanes lanes, $boxes boxes each, one run of $((lanes * boxes))"
lane_pids=() ports=()
for n in $(seq 1 "$lanes"); do start_lane_box "$n" "${boxsim_args[@]}"; done
started=$(date +%s.%N)
status=0
run_stbup "$build/cpu_run" "$work/lanes.cpu" "$build/stbup" --headless "${ports[@]}" \
  --boxes "$((lanes * boxes))" --record "$work/r.jsonl" >/dev/null 2>"$work/lanes.err" || status=$?
ended=$(date +%s.%N)
failed=0
[ "$status" -eq 0 ] || { echo "stbup ended with status $status" >&2; tail -n 5 "$work/lanes.err" >&2; failed=1; }
for n in $(seq 1 "$lanes"); do
  if ! wait "${lane_pids[$((n - 1))]}"; then
    echo "boxsim $n failed:" >&2
    tail -n 3 "$work/box$n.err" >&2
    failed=1
    continue
  fi
  read -r p50 p99 <<<"$(percentiles "$work/box$n.err")"
  mark=""
  if over "$p50" "$alone50" || over "$p99" "$alone99"; then mark="  above ${ratio_target}x"; failed=1; fi
  echo "lane $n: p50 ${p50} us ($(ratio "$p50" "$alone50")x), p99 ${p99} us ($(ratio "$p99" "$alone99")x)$mark"
done
records=$(grep -c '"result":"upgraded"' "$work/r.jsonl" || true)
lines=$(wc -l <"$work/r.jsonl")
read -r user sys <"$work/lanes.cpu"
awk -v n="$records" -v l="$lines" -v u="$user" -v s="$sys" -v a="$started" -v b="$ended" 'BEGIN {
  printf "records: %d, upgraded %d; %.1f s, %.1f boxes a minute; stbup used %.0f %% of a core\n",
    l, n, b - a, n * 60 / (b - a), (u + s) / 1e4 / (b - a) }'
if [ "$records" -ne "$((lanes * boxes))" ] || [ "$lines" -ne "$records" ]; then
  echo "expected $((lanes * boxes)) records, all upgraded" >&2
  failed=1
fi

echo "== for comparison: $lanes stations alone at once, one process each, $boxes boxes each"
lane_pids=() ports=() stations=()
for n in $(seq 1 "$lanes"); do start_lane_box "$n" "${boxsim_args[@]}"; done
for n in $(seq 1 "$lanes"); do
  run_stbup "$build/stbup" --headless "${ports[@]:$(((n - 1) * 2)):2}" --boxes "$boxes" \
    >/dev/null 2>"$work/station$n.err" &
  stations+=($!)
done
wait "${stations[@]}" || true
for n in $(seq 1 "$lanes"); do
  wait "${lane_pids[$((n - 1))]}" || { echo "boxsim $n failed with a station of its own" >&2; continue; }
  read -r p50 p99 <<<"$(percentiles "$work/box$n.err")"
  echo "station $n: p50 ${p50} us ($(ratio "$p50" "$alone50")x), p99 ${p99} us ($(ratio "$p99" "$alone99")x)"
done

if [ -x "$build/turnaround_responder" ]; then
  echo "== what the machine gives: $lanes bare responders at once (turnaround_responder), $boxes boxes each"
  lane_pids=() ports=() stations=()
  for n in $(seq 1 "$lanes"); do start_lane_box "$n" "${boxsim_args[@]}"; done
  for n in $(seq 1 "$lanes"); do
    "$build/turnaround_responder" "${ports[$((n * 2 - 1))]}" 2>/dev/null &
    stations+=($!)
  done
  for n in $(seq 1 "$lanes"); do
    wait "${lane_pids[$((n - 1))]}" || { echo "boxsim $n failed with a responder" >&2; continue; }
    read -r p50 p99 <<<"$(percentiles "$work/box$n.err")"
    echo "responder $n: p50 ${p50} us, p99 ${p99} us"
  done
  wait "${stations[@]}" 2>/dev/null || true
  lane_pids=() ports=()
  start_lane_box 0 "${boxsim_args[@]}"
  "$build/turnaround_responder" "${ports[1]}" 2>/dev/null
  wait "${lane_pids[0]}" || true
  read -r p50 p99 <<<"$(percentiles "$work/box0.err")"
  echo "a responder alone: p50 ${p50} us, p99 ${p99} us"
fi

echo "== $lanes lanes idle for $idle_s s: lines with no box behind them"
# Pseudo-terminals held open by a reader that takes the wake-up bytes and answers nothing.
python3 - "$lanes" >"$work/idle.ports" <<'PY' &
import os, pty, select, sys
masters = []
for _ in range(int(sys.argv[1])):
    m, s = pty.openpty()
    masters.append((m, s))
    print(os.ttyname(s), flush=True)
while True:
    for m in select.select([m for m, _ in masters], [], [])[0]:
        os.read(m, 4096)
PY
holder=$!
for _ in $(seq 50); do [ "$(wc -l <"$work/idle.ports")" -ge "$lanes" ] && break; sleep 0.1; done
ports=()
while read -r p; do ports+=(--port "$p"); done <"$work/idle.ports"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  "$build/stbup" --headless "${ports[@]}" >/dev/null 2>&1 &
tool=$!
# Processor time of all its threads, in clock ticks, from the second second on: the start-up
# (eight ports opened, the image read) is not what idling costs.
ticks() { awk '{ print $14 + $15 }' "/proc/$tool/stat"; }
sleep 2
t0=$(ticks)
sleep "$idle_s"
t1=$(ticks)
stop_stbup
kill "$holder" 2>/dev/null || true
share=$(awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v s="$idle_s" \
  'BEGIN { printf "%.2f", t / hz / s * 100 }')
echo "idle: ${share} % of a core over ${idle_s} s (target: under 1 %)"
awk -v x="$share" 'BEGIN { exit !(x >= 1) }' && { echo "idle lanes cost 1 % of a core or more" >&2; failed=1; }
exit "$failed"
