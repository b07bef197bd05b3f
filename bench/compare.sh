#!/usr/bin/env bash
# Two builds' turnaround against each other on a shared, loaded machine: bench/turnaround.sh
# for build A, then for build B, ROUNDS times in turn, so that both meet the same load. Each
# run's figures are taken over the responder of the same run; prints every round with the
# load average, then the medians of the ratios per build.
#
#   bench/compare.sh BUILD_A BUILD_B [ROUNDS] [BOXES]
#   (each build needs stbup, boxsim, turnaround_responder and cpu_run)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: bench/compare.sh BUILD_A BUILD_B [ROUNDS] [BOXES]" >&2; exit 2; }
a=$1 b=$2 rounds=${3:-5} boxes=${4:-5}
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# run BUILD: one turnaround run; appends "BUILD P50 P99 CPU RATIO50 RATIO99 RATIOCPU LOAD".
run() {
  local out load
  # The target's exit status is not the point here.
  out=$(BUILD=$1 bench/turnaround.sh "$boxes" 1000000 2>&1) || {
    echo "$1 failed:" >&2
    echo "$out" >&2
    exit 1
  }
  load=$(cut -d ' ' -f 1 /proc/loadavg)
  awk -v build="$1" -v load="$load" '
    /^stbup p50/ { p50 = $3; p99 = $6; b50 = $10; b99 = $13 }
    /^CPU per block/ { cpu = $7; bcpu = $13 }
    END {
      printf "%s %s %s %s %.2f %.2f %.2f %s\n", build, p50, p99, cpu,
        p50 / b50, p99 / b99, cpu / bcpu, load
    }
  ' <<<"$out" | tee -a "$results"
}

echo "build p50_us p99_us cpu_us_per_block p50/resp p99/resp cpu/resp load1"
for _ in $(seq "$rounds"); do
  run "$a"
  run "$b"
done

# Medians of the ratios per build.
for build in "$a" "$b"; do
  for col in 5 6 7; do
    awk -v build="$build" -v c="$col" '$1 == build { print $c }' "$results" | sort -n |
      awk '{ v[NR] = $1 } END { printf "%s ", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  done | awk -v build="$build" '{ printf "median %s: p50/resp %s, p99/resp %s, cpu/resp %s\n", build, $1, $2, $3 }'
done
