#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang) and runs each one for SECONDS (default
# 600) over its seed corpus, one after the other on one core. New inputs are kept across runs
# in FUZZ_OUT (default ${XDG_CACHE_HOME:-~/.cache}/stbup-fuzz/<target>), outside the
# repository; crash, timeout and out-of-memory inputs land in FUZZ_OUT/artifacts. Prints per
# target the executions, the final corpus and whether it failed; exits 1 when any did.
#
#   bash scripts/fuzz.sh [SECONDS]          FUZZ_TARGETS="fuzz_engine fuzz_image" to pick
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
out=${FUZZ_OUT:-${XDG_CACHE_HOME:-$HOME/.cache}/stbup-fuzz}
targets=(${FUZZ_TARGETS:-fuzz_engine fuzz_version_report fuzz_image fuzz_settings fuzz_command_line})

bash scripts/setup.sh
# clang, and libFuzzer's runtime, which Debian ships apart from the compiler.
probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
if ! command -v clang++ >/dev/null ||
   ! clang++ -fsanitize=fuzzer -x c++ -o /dev/null - <<<"$probe" >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
fi

source scripts/configure.sh
CC=clang CXX=clang++ configure build-fuzz -DSTBUP_FUZZ=ON -DSTBUP_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
# One job: the fuzz targets alone, not the Qt application.
cmake --build build-fuzz -j1 --target fuzz

mkdir -p "$out/artifacts"
work=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/stbup-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A smaller quarantine keeps ASan's resident memory well under the limit, so that the limit
# catches the code's own growth.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# A figure from libFuzzer's last status line ("#N DONE cov: ... corp: ... rss: ...").
field() { sed -n "s/.* $1: \([^ ]*\).*/\1/p" <<<"$done_line"; }

failed=0
summary=()
for t in "${targets[@]}"; do
  mkdir -p "$out/$t"
  log="$work/$t.log"
  echo "== $t: ${seconds} s"
  status=0
  # New inputs go to the first folder; the committed seeds are only read.
  TMPDIR="$work" "build-fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=512 -timeout=5 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" \
    "$out/$t" "tests/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE ' "$log" | tail -1 || true)
  corp=$(field corp) cov=$(field cov) rss=$(field rss)
  if [ "$status" -eq 0 ]; then
    verdict="ok"
  else
    verdict="FAILED (exit $status)"
    failed=1
    grep -E -m3 'ERROR: |check failed|SUMMARY: |Test unit written' "$log" | sed 's/^/   /' || true
    cp "$log" "$out/artifacts/$t.log"
    echo "   whole output: $out/artifacts/$t.log"
  fi
  summary+=("$(printf '%-20s executions %-9s corpus %-13s cov %-5s rss %-6s %s' "$t" "${runs:-?}" \
    "${corp:-?}" "${cov:-?}" "${rss:-?}" "$verdict")")
done

echo "== summary (new inputs in $out)"
printf '%s\n' "${summary[@]}"
exit "$failed"
