#!/usr/bin/env bash
# The fuzz targets for CI: built as scripts/fuzz.sh builds them, then 20 s each over the seed
# corpus (FUZZ_SECONDS to change it), with what they find kept in a temporary folder that goes
# with the run: the committed corpus stays as it is. Fails when a target crashes, hangs or
# runs out of memory, after showing its output and, in base64, the input that did it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
FUZZ_OUT="$out" bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || status=$?
if [ "$status" -ne 0 ]; then
  for f in "$out"/artifacts/*; do
    [ -f "$f" ] || continue
    echo "== $(basename "$f")"
    case "$f" in
      *.log) tail -n 60 "$f" ;;
      *) base64 "$f" | head -c 20000; echo ;;
    esac
  done
fi
exit "$status"
