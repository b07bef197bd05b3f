#!/usr/bin/env bash
# Builds stbup and runs it against the simulated box.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2
if [ ! -x build/stbup ]; then
  echo "stbup has no window and no upgrade engine yet: so far only the serial port layer"
  echo "is built, and its tests run with: bash scripts/test.sh"
  exit 0
fi
exec build/stbup "$@"
