#!/usr/bin/env bash
# Builds and runs every test twice: a normal build (build/) and one with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/); the serial tests also run under ThreadSanitizer
# (build-tsan/). Any failure fails the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=2
configure() { cmake -S . -B "$1" -G Ninja "${@:2}" >/dev/null; }

echo "== normal build"
configure build
cmake --build build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure --timeout 300)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
configure build-asan -DSTBUP_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" --output-on-failure --timeout 300)

echo "== ThreadSanitizer build (serial layer)"
configure build-tsan -DSTBUP_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
cmake --build build-tsan -j"$jobs" --target serial_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 \
  ctest -j"$jobs" -L serial --output-on-failure --timeout 300)
