#!/usr/bin/env bash
# Builds and runs every test twice: a normal build (build/) and one with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/); and every test that needs no window in a build
# without Qt (build-nogui/). Under ThreadSanitizer (build-tsan/) run the serial
# tests, the hand-off to the main thread, and whole upgrades of stbup against boxsim, both
# instrumented. Last, the Windows build under Wine (scripts/test-windows.sh). Any failure
# fails the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

source scripts/configure.sh
jobs=2

echo "== normal build"
configure build
cmake --build build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure --timeout 300)

echo "== without the window: -DSTBUP_GUI=OFF builds stbup with no Qt at all; every test that needs no window"
configure build-nogui -DSTBUP_GUI=OFF
cmake --build build-nogui -j"$jobs"
if ldd build-nogui/stbup | grep -i 'libQt'; then
  echo "build-nogui/stbup links Qt" >&2
  exit 1
fi
(cd build-nogui && ctest -j"$jobs" --output-on-failure --timeout 300)

echo "== the demo: two boxes against boxsim, with no line on standard error but boxsim's"
demo_err=$(mktemp)
bash scripts/run.sh >/dev/null 2>"$demo_err" || { cat "$demo_err" >&2; exit 1; }
if grep -v -e '^boxsim: ' -e '^The simulated box is on ' "$demo_err" >&2; then
  echo "the demo wrote the lines above on standard error" >&2
  exit 1
fi
rm -f "$demo_err"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
configure build-asan -DSTBUP_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" --output-on-failure --timeout 300)

echo "== ThreadSanitizer build (serial layer; hand-off to the main thread; whole upgrades of stbup against boxsim)"
configure build-tsan -DSTBUP_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
cmake --build build-tsan -j"$jobs" --target serial_tests station_tests app_tests e2e_tests
# A race in stbup ends it at once (halt_on_error), which fails the upgrade that it serves.
export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan-suppressions.txt"
(cd build-tsan && ctest -j"$jobs" -L serial --output-on-failure --timeout 300 &&
  ctest -j"$jobs" -R '^(LoopGate|EventLoop|QtLoopGate|QtLoop)\.' --output-on-failure --timeout 300 &&
  ctest -j"$jobs" -L e2e -R 'FamilyL$|FamilyV$|EveryHundredth' --output-on-failure --timeout 600)

echo "== Windows: the cross build, its tests and a whole upgrade under Wine"
bash scripts/test-windows.sh
