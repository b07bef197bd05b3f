#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds stbup.exe and the layers' tests with
# MinGW-w64 (build-win/), runs the tests with ctest under Wine, then a whole upgrade of two
# boxes by stbup.exe against boxsim on a pseudo-terminal mapped as COM7, and packs the zip.
# Everything runs in a Wine prefix of this run's own, which goes when the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/configure.sh
jobs=2

# boxsim and mkimage run on the Linux side.
configure build
cmake --build build -j"$jobs" --target boxsim mkimage

configure build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DSTBUP_GUI=OFF \
  -DSTBUP_HOST_BUILD="$PWD/build"
cmake --build build-win -j"$jobs"
if x86_64-w64-mingw32-objdump -p build-win/stbup.exe | grep 'DLL Name' |
    grep -vi -e kernel32 -e advapi32 -e setupapi -e msvcrt -e user32 -e 'api-ms-win'; then
  echo "build-win/stbup.exe needs the DLLs above beside it" >&2
  exit 1
fi

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
run=$(mktemp -d /tmp/stbup-wine.XXXXXX)
# No window, no offer to install Wine's Mono or Gecko, no debug channels.
export STBUP_WINEPREFIX="$run/prefix" WINEPREFIX="$run/prefix" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # The prefix goes only once its wineserver has ended: Wine still setting up a prefix whose
  # folder vanished spins for good.
  if [ -d "$WINEPREFIX" ]; then
    timeout 30 "$wineserver" -k 2>/dev/null || true
    timeout 30 "$wineserver" -w 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== a Wine prefix of this run's own"
mkdir -p "$WINEPREFIX"
# Started apart from our terminal, with its output in a file: a wineserver that gets a
# hang-up (a pseudo-terminal's far end closing) dumps its state where it writes.
setsid "$wineserver" -p </dev/null >"$run/wineserver.log" 2>&1 &
# In the background, so that a signal reaches the trap at once, which then waits for it.
timeout 300 "$wine" wineboot -i </dev/null >"$run/wineboot.log" 2>&1 &
boot=$!
pids+=("$boot")
wait "$boot" || { cat "$run/wineboot.log" >&2; echo "the Wine prefix was not made in 300 s" >&2; exit 1; }

echo "== a null-modem cable between COM8 and COM9: two pseudo-terminals joined by socat"
socat pty,raw,echo=0,link="$run/com8" pty,raw,echo=0,link="$run/com9" </dev/null 2>"$run/socat.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -e "$run/com8" ] && [ -e "$run/com9" ] && break
  sleep 0.1
done
ln -s "$run/com8" "$WINEPREFIX/dosdevices/com8"
ln -s "$run/com9" "$WINEPREFIX/dosdevices/com9"
echo "== and COM11, whose far end reads five bytes and hangs up, as a pulled adapter does"
socat pty,raw,echo=0,link="$run/com11" SYSTEM:'head -c 5 >/dev/null' </dev/null 2>>"$run/socat.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -e "$run/com11" ] && break
  sleep 0.1
done
ln -s "$run/com11" "$WINEPREFIX/dosdevices/com11"

echo "== the layers' tests under Wine"
# One at a time: the COM pair is one cable.
(cd build-win && STBUP_TEST_COM_A=COM8 STBUP_TEST_COM_B=COM9 STBUP_TEST_COM_HANGUP=COM11 \
  ctest -j1 --output-on-failure --timeout 300)

echo "== a whole upgrade: stbup.exe on COM7, boxsim behind it, two boxes"
rm -f "$WINEPREFIX/dosdevices/com7"
build/boxsim --boxes 2 --fast --save "$run/saved.bin" --link "$WINEPREFIX/dosdevices/com7" \
  >"$run/boxsim.out" 2>"$run/boxsim.err" &
pids+=($!)
for _ in $(seq 100); do
  [ -e "$WINEPREFIX/dosdevices/com7" ] && break
  sleep 0.1
done
status=0
exe="$PWD/build-win/stbup.exe"
(cd "$run" && timeout 600 "$wine" "$exe" --headless --port COM7 --boxes 2 \
  --record boxes.jsonl </dev/null >"$run/stbup.out" 2>"$run/stbup.err") || status=$?
if [ "$status" -ne 0 ]; then
  cat "$run/stbup.out" "$run/stbup.err" "$run/boxsim.err" >&2
  echo "stbup.exe ended with status $status" >&2
  exit 1
fi
# The CRC-32 of what the box saved: gzip's trailer holds it, little-endian.
crc=$(gzip -c "$run/saved.bin" | tail -c 8 | head -c 4 | od -An -tu4 | tr -d ' ')
records=$(grep -c '"result":"upgraded"' "$run/boxes.jsonl" || true)
matching=$(grep -c "\"crc32\":$crc}" "$run/boxes.jsonl" || true)
if [ "$records" -ne 2 ] || [ "$matching" -ne 2 ]; then
  cat "$run/boxes.jsonl" >&2
  echo "expected two upgraded boxes sent with CRC-32 $crc" >&2
  exit 1
fi
echo "two boxes upgraded under Wine, both sent with CRC-32 $crc"

echo "== the zip"
(cd build-win && cpack -G ZIP >/dev/null && ls stbup-*.zip)
