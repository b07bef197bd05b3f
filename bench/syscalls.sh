#!/usr/bin/env bash
# System calls and wake-ups per block of stbup --headless (all its threads) serving boxsim
# --fast. Each figure comes from two runs, of 1 and of 1 + BOXES boxes: the difference over
# the difference in blocks, so the start-up (the port list alone is thousands of calls) and
# the first box's dialogue drop out.
#
# - `strace -f -c`: each call by name. strace slows every call down, so the timing, and with
#   it how many arrivals one wake-up takes in, is not that of a free run: the path's shape.
# - `perf stat` (when perf is there and may read the kernel's tracepoints): all calls, the
#   context switches (each one a thread that slept and was woken) and the processor time,
#   in a free run.
#
#   [BUILD=build] [STBUP_ARGS="..."] bench/syscalls.sh [BOXES]
#   (build first: cmake --build build --target stbup boxsim; strace and perf from
#   scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
boxes=${1:-2}
command -v strace >/dev/null || { echo "strace is missing: bash scripts/setup.sh" >&2; exit 2; }
source bench/lib.sh
base_args=("${stbup_args[@]}")

# run N OUT WRAPPER...: N boxes with stbup under WRAPPER writing to OUT; prints the blocks.
run() {
  local n=$1 out=$2
  shift 2
  start_boxsim --boxes "$n" --fast --stats --wake-timeout-ms 10000
  # stbup ends by itself after the last box: strace, told to end, would leave it running.
  stbup_args=("${base_args[@]}" --boxes "$n")
  stbup_wrap=("$@")
  start_stbup /dev/null
  wait "$box" || { echo "boxsim failed:" >&2; cat "$work/err" >&2; exit 1; }
  wait "$tool" || { echo "stbup failed:" >&2; cat "$work/tool.err" >&2; exit 1; }
  tool=""
  sed -nE 's/.*block round trip.* over ([0-9]+) requests.*/\1/p' "$work/err"
}

# strace's table as "NAME CALLS" lines, the total as "total CALLS".
strace_counts() {
  awk '/^-/ || /^%/ || NF < 5 { next } { print $NF, $4 }' "$1"
}

one=$(run 1 "$work/strace.1" strace -f -c -o "$work/strace.1")
many=$(run "$((boxes + 1))" "$work/strace.n" strace -f -c -o "$work/strace.n")
blocks=$((many - one))
[ "$blocks" -gt 0 ] || { echo "no blocks between the runs" >&2; exit 1; }
echo "system calls per block by strace -f -c, stbup, all threads ($blocks blocks):"
awk -v n="$blocks" '
  FNR == NR { first[$1] = $2; next }
  { per = ($2 - first[$1]) / n }
  $1 == "total" { total = per; next }
  per >= 0.05 { printf "  %-16s %7.2f\n", $1, per; next }
  { rest += per }
  END {
    printf "  %-16s %7.2f\n", "(the others)", rest
    printf "  %-16s %7.2f\n", "total", total
  }
' <(strace_counts "$work/strace.1") <(strace_counts "$work/strace.n") | sort -k2,2 -rn

if command -v perf >/dev/null && perf stat -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
  events=raw_syscalls:sys_enter,context-switches,task-clock
  one=$(run 1 "$work/perf.1" perf stat -x , -e "$events" -o "$work/perf.1")
  many=$(run "$((boxes + 1))" "$work/perf.n" perf stat -x , -e "$events" -o "$work/perf.n")
  blocks=$((many - one))
  echo "per block by perf stat, stbup, all threads, a free run ($blocks blocks):"
  # perf's CSV: VALUE,UNIT,EVENT,...; task-clock in milliseconds.
  awk -F , -v n="$blocks" '
    NF < 3 || /^#/ { next }
    FNR == NR { first[$3] = $1; next }
    { per = ($1 - first[$3]) / n }
    $3 == "raw_syscalls:sys_enter" { printf "  %-24s %7.2f\n", "system calls", per }
    $3 == "context-switches" { printf "  %-24s %7.2f\n", "context switches", per }
    $3 == "task-clock" { printf "  %-24s %7.1f\n", "processor time (us)", per * 1000 }
  ' "$work/perf.1" "$work/perf.n"
else
  echo "(perf stat with tracepoints is not available here: no free-run figures)"
fi
