#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds stbup.exe, stbupw.exe, mkimage.exe and the
# layers' tests with MinGW-w64 (build-win/), runs the tests with ctest under Wine (the window's
# among them), mkimage.exe against the native mkimage, then whole upgrades of two boxes against
# boxsim on a pseudo-terminal mapped as COM7, by stbup.exe and through the window of stbupw.exe,
# the session's end while a box is served, packs the zip, and installs (over an older install),
# runs and uninstalls the installer's stbup silently, the uninstall refused while the installed
# window runs.
# Everything runs in a Wine prefix and on a virtual display (Xvfb) of this run's own, which
# go when the run ends.
#
#   STBUP_WINDOWS_SHOT=FILE   also keep the screenshot of the window in the middle of an
#                             upgrade as FILE (a PNG), as docs/ has it, and that of the
#                             window with two lanes as window-lanes-windows.png beside it,
#                             and that of the window sending an image file as
#                             window-image-windows.png
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/setup.sh
source scripts/configure.sh
jobs=2

# boxsim and mkimage run on the Linux side.
configure build
cmake --build build -j"$jobs" --target boxsim mkimage

configure build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DSTBUP_GUI=OFF \
  -DSTBUP_HOST_BUILD="$PWD/build"
cmake --build build-win -j"$jobs"
for exe in stbup stbupw mkimage; do
  if x86_64-w64-mingw32-objdump -p build-win/$exe.exe | grep 'DLL Name' |
      grep -vi -e kernel32 -e advapi32 -e setupapi -e msvcrt -e user32 -e gdi32 -e comctl32 -e comdlg32 \
        -e 'api-ms-win'; then
    echo "build-win/$exe.exe needs the DLLs above beside it" >&2
    exit 1
  fi
done
# The console programs and the windowed twin, which opens no console.
for exe in stbup mkimage; do
  [[ $(x86_64-w64-mingw32-objdump -p build-win/$exe.exe) == *"(Windows CUI)"* ]] ||
    { echo "build-win/$exe.exe is not a console program" >&2; exit 1; }
done
[[ $(x86_64-w64-mingw32-objdump -p build-win/stbupw.exe) == *"(Windows GUI)"* ]] ||
  { echo "build-win/stbupw.exe is not a windowed program" >&2; exit 1; }

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
run=$(mktemp -d /tmp/stbup-wine.XXXXXX)
# No offer to install Wine's Mono or Gecko, no debug channels; windows on our own display.
export STBUP_WINEPREFIX="$run/prefix" WINEPREFIX="$run/prefix" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
pids=()
xvfb=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # The prefix goes only once its wineserver has ended: Wine still setting up a prefix whose
  # folder vanished spins for good.
  if [ -d "$WINEPREFIX" ]; then
    timeout 30 "$wineserver" -k 2>/dev/null || true
    timeout 30 "$wineserver" -w 2>/dev/null || true
  fi
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# boxsim on port $1 (com7, com10) with the options after it, waited for until its link is
# there; its pid in $box, its output in $run/boxsim[-PORT].{out,err}.
box_on() {
  local port=$1 name=boxsim
  shift
  [ "$port" = com7 ] || name=boxsim-$port
  rm -f "$WINEPREFIX/dosdevices/$port"
  build/boxsim "$@" --link "$WINEPREFIX/dosdevices/$port" >"$run/$name.out" 2>"$run/$name.err" &
  box=$!
  pids+=("$box")
  for _ in $(seq 100); do
    [ -e "$WINEPREFIX/dosdevices/$port" ] && break
    sleep 0.1
  done
}
box_on_com7() {
  rm -f "$run/saved.bin"
  box_on com7 "$@"
}

# Waits for the window program $window to end. With STBUP_WINDOWS_SHOT, the screen's corner
# ($2, WxH) is taken as $1 (ImageMagick's import) once the watcher's output $3 holds a line
# matching each pattern after it; $shot is then $1, or "none" when import failed.
window_ends() {
  local file=$1 size=$2 watched=$3 pattern seen
  shift 3
  shot=""
  while kill -0 "$window" 2>/dev/null; do
    if [ -n "${STBUP_WINDOWS_SHOT:-}" ] && [ -z "$shot" ]; then
      seen=yes
      for pattern in "$@"; do grep -q "$pattern" "$watched" || seen=""; done
      if [ -n "$seen" ]; then
        shot=$file
        import -window root -crop "$size+0+0" +repage -trim +repage "$shot" 2>>"$run/import.log" || shot=none
      fi
    fi
    sleep 0.05
  done
}

# The record file $1 holds two upgraded boxes, each sent with the CRC-32 of what the box
# saved (gzip's trailer holds it, little-endian), which is left in $crc.
expect_two_upgraded() {
  crc=$(gzip -c "$run/saved.bin" | tail -c 8 | head -c 4 | od -An -tu4 | tr -d ' ')
  local records matching
  records=$(grep -c '"result":"upgraded"' "$1" || true)
  matching=$(grep -c "\"crc32\":$crc}" "$1" || true)
  if [ "$records" -ne 2 ] || [ "$matching" -ne 2 ]; then
    cat "$1" >&2
    echo "expected two upgraded boxes sent with CRC-32 $crc" >&2
    exit 1
  fi
}

echo "== a virtual display of this run's own"
# Xvfb picks a free display and writes its number once it takes clients. Wide enough for the
# window with lanes at 200 %: Wine keeps a window within the screen.
Xvfb -displayfd 3 -screen 0 2048x1536x24 -nolisten tcp 3>"$run/display" </dev/null \
  >"$run/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$run/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$run/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$run/display" ] || { echo "Xvfb gave no display in 10 s" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$run/display")"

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
# Wine draws the windows' frames itself: the display has no window manager.
for v in Managed Decorated; do
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v $v /t REG_SZ /d N /f >/dev/null 2>&1
done

# socat's pseudo-terminals, as Wine's COM ports: `com_ports "WHAT" ADDRESS PORT...` starts socat
# between pty links $run/PORT... and ADDRESS, waits for the links and maps each in the prefix.
com_ports() {
  local what=$1 far=$2
  shift 2
  echo "== $what"
  local ends=()
  for port in "$@"; do ends+=("pty,raw,echo=0,link=$run/$port"); done
  [ "$far" = - ] || ends+=("$far")
  socat "${ends[@]}" </dev/null 2>>"$run/socat.log" &
  pids+=($!)
  for port in "$@"; do
    for _ in $(seq 100); do
      [ -e "$run/$port" ] && break
      sleep 0.1
    done
    ln -s "$run/$port" "$WINEPREFIX/dosdevices/$port"
  done
}
com_ports "a null-modem cable between COM8 and COM9: two pseudo-terminals joined by socat" - com8 com9
com_ports "and COM11, whose far end reads five bytes and hangs up, as a pulled adapter does" \
  "SYSTEM:head -c 5 >/dev/null" com11
com_ports "and COM12, a port with nothing behind it, for a lane the window's operator adds" \
  "pty,raw,echo=0" com12

echo "== Wine's desktop, held up for the tests that make windows"
"$wine" "$top/build-win/window_watch.exe" --hold >"$run/hold-desktop.out" 2>&1 &
holder=$!
pids+=("$holder")
for _ in $(seq 600); do
  [ -s "$run/hold-desktop.out" ] && break
  sleep 0.1
done
grep -q '^holding' "$run/hold-desktop.out" || { cat "$run/hold-desktop.out" >&2; echo "Wine has no desktop" >&2; exit 1; }

echo "== the layers' tests under Wine"
# One at a time: the COM pair is one cable.
(cd build-win && STBUP_TEST_COM_A=COM8 STBUP_TEST_COM_B=COM9 STBUP_TEST_COM_HANGUP=COM11 STBUP_TEST_COM_SPARE=COM12 \
  ctest -j1 --output-on-failure --timeout 300)

echo "== mkimage.exe beside the native mkimage: the built-in sample, an image it packs, refusals"
# In a folder of their own, by names that only the wide command line carries whole; both print
# the names as given, so that what each says must be the same but for Windows' line ends.
images="$run/images"
mkdir -p "$images"
cp build-win/sample/sample-image.bin "$images/"
# exe_mkimage and native_mkimage ARGS...: mkimage.exe or build/mkimage, run in $images; the
# output in $run/mkimage-{exe,native}.{out,err}, the status in $exe_status or $native_status.
exe_mkimage() {
  exe_status=0
  (cd "$images" && LANG=C.UTF-8 timeout 120 "$wine" "$top/build-win/mkimage.exe" "$@" </dev/null \
    >"$run/mkimage-exe.out" 2>"$run/mkimage-exe.err") || exe_status=$?
}
native_mkimage() {
  native_status=0
  (cd "$images" && "$top/build/mkimage" "$@" </dev/null \
    >"$run/mkimage-native.out" 2>"$run/mkimage-native.err") || native_status=$?
}
mkimage_fail() {
  for f in exe.out exe.err native.out native.err; do
    echo "--- mkimage-$f" >&2
    cat "$run/mkimage-$f" >&2
  done
  echo "mkimage $*" >&2
  exit 1
}
# The payload and the image, made by both, must be the same byte for byte. mkimage.exe packs
# twice, the second image replacing the first, as Windows' C library would not rename it.
exe_mkimage payload --size 70000 --seed 7 -o Prüfung-payload.bin
native_mkimage payload --size 70000 --seed 7 -o native-payload.bin
[ "$exe_status $native_status" = "0 0" ] &&
  cmp "$images/Prüfung-payload.bin" "$images/native-payload.bin" ||
  mkimage_fail "payload: mkimage.exe's is not the native one's (statuses $exe_status, $native_status)"
pack=(pack --type C --model MDL-P410 --hw 1A.80.85 --start-block 7 --marker Prüf-04
  --reserved 00.08.BA --payload Prüfung-payload.bin)
for sw in 01.00.03 01.00.04; do
  exe_mkimage "${pack[@]}" --sw $sw -o Prüfung.bin
  [ "$exe_status" -eq 0 ] || mkimage_fail "pack --sw $sw: mkimage.exe ended with status $exe_status"
done
native_mkimage "${pack[@]}" --sw 01.00.04 -o native.bin
[ "$native_status" -eq 0 ] && cmp "$images/Prüfung.bin" "$images/native.bin" ||
  mkimage_fail "pack: mkimage.exe's image, packed over an earlier one, is not the native one's"
# Each case: the status both must end with, then the arguments. The payload is no image.
for case in "0 info sample-image.bin" "0 check sample-image.bin" "0 info Prüfung.bin" \
    "0 info --engineer Prüfung.bin" "0 check Prüfung.bin" "2 info Prüfung-payload.bin" \
    "3 check Prüfung-payload.bin" "0 info --engineer Prüfung-payload.bin" \
    "2 info missing.bin" "1 check missing.bin" "1 payload --size 10 -o nowhere/payload.bin" \
    "2 pack --type C --model MDL-Px --hw 1A.80.85 --sw 01.00.03 --start-block 0 --payload Prüfung-payload.bin -o bad.bin" \
    "2 frobnicate"; do
  read -r expected args <<<"$case"
  # shellcheck disable=SC2086  # no argument holds a space
  exe_mkimage $args
  # shellcheck disable=SC2086
  native_mkimage $args
  if [ "$exe_status" -ne "$expected" ] || [ "$native_status" -ne "$expected" ]; then
    mkimage_fail "$args: mkimage.exe ended with $exe_status, the native one with $native_status, not $expected"
  fi
  for stream in out err; do
    tr -d '\r' <"$run/mkimage-exe.$stream" | cmp -s - "$run/mkimage-native.$stream" ||
      mkimage_fail "$args: mkimage.exe's standard $stream is not the native one's"
  done
done
[ ! -e "$images/bad.bin" ] && [ ! -e "$images/bad.bin.part" ] ||
  mkimage_fail "pack: a refused pack left a file behind"
native_mkimage info sample-image.bin
cp "$run/mkimage-native.out" "$run/sample-info.out"
echo "mkimage.exe packed as the native mkimage does, byte for byte, and said what it says of images and refusals"

echo "== a whole upgrade: stbup.exe on COM7, boxsim behind it, two boxes"
box_on_com7 --boxes 2 --fast --save "$run/saved.bin"
status=0
exe="$PWD/build-win/stbup.exe"
(cd "$run" && timeout 600 "$wine" "$exe" --headless --port COM7 --boxes 2 \
  --record boxes.jsonl </dev/null >"$run/stbup.out" 2>"$run/stbup.err") || status=$?
if [ "$status" -ne 0 ]; then
  cat "$run/stbup.out" "$run/stbup.err" "$run/boxsim.err" >&2
  echo "stbup.exe ended with status $status" >&2
  exit 1
fi
expect_two_upgraded "$run/boxes.jsonl"
echo "two boxes upgraded under Wine, both sent with CRC-32 $crc"

echo "== two lanes: stbup.exe on COM7 and COM10, one run of four boxes"
box_on_com7 --boxes 4 --fast --wake-timeout-ms 5000 --save "$run/saved.bin"
lane_boxes=("$box")
box_on com10 --boxes 4 --fast --wake-timeout-ms 5000
lane_boxes+=("$box")
status=0
(cd "$run" && timeout 600 "$wine" "$exe" --headless --port COM7 --port COM10 --boxes 4 \
  --record lanes.jsonl </dev/null >"$run/stbup.out" 2>"$run/stbup.err") || status=$?
upgraded=$(grep -c '"result":"upgraded"' "$run/lanes.jsonl" || true)
if [ "$status" -ne 0 ] || [ "$upgraded" -ne 4 ] || ! grep -q '^COM7: ' "$run/stbup.out" ||
  ! grep -q '^COM10: ' "$run/stbup.out" || ! grep -Eq '^box 4 on COM(7|10): upgraded' "$run/stbup.err"; then
  cat "$run/stbup.err" "$run/lanes.jsonl" "$run/boxsim.err" "$run/boxsim-com10.err" >&2
  echo "stbup.exe with two lanes ended with status $status and $upgraded boxes upgraded" >&2
  exit 1
fi
# Waiting for a fifth box: not to be left writing beside the next step's boxsim.
kill "${lane_boxes[@]}" 2>/dev/null || true
wait "${lane_boxes[@]}" 2>/dev/null || true
echo "four boxes upgraded on two lanes: $(grep -c '"port":"COM7"' "$run/lanes.jsonl") on COM7, $(grep -c '"port":"COM10"' "$run/lanes.jsonl") on COM10"

echo "== two boxes through the window: stbupw.exe on COM7, its bars and log read from its controls"
box_on_com7 --boxes 2 --save "$run/saved.bin"
# The watcher prints each change of the bars and each new log line; a screenshot, when asked
# for (ImageMagick's import), is taken once the flash write of the first box is half done.
"$wine" "$top/build-win/window_watch.exe" 120 >"$run/watch.out" 2>&1 &
watch=$!
pids+=("$watch")
# A record path that only the wide command line carries whole.
mkdir -p "$run/Jürgen"
(cd "$run" && LANG=C.UTF-8 timeout 600 "$wine" "$top/build-win/stbupw.exe" --port COM7 --boxes 2 \
  --record 'Jürgen\boxes.jsonl' </dev/null >"$run/stbupw.out" 2>"$run/stbupw.err") &
window=$!
pids+=("$window")
window_ends "$run/window.png" 400x400 "$run/watch.out" '^pb2 [4-9][0-9]$'
status=0
wait "$window" || status=$?
wait "$watch" || true
if [ "$status" -ne 0 ]; then
  cat "$run/stbupw.out" "$run/stbupw.err" "$run/watch.out" "$run/boxsim.err" >&2
  echo "stbupw.exe ended with status $status" >&2
  exit 1
fi
expect_two_upgraded "$run/Jürgen/boxes.jsonl"
# Both bars went through the middle to the end, and the log told the first box's story.
for seen in '^window$' '^pb1 [1-9][0-9]\?$' '^pb1 100$' '^pb2 [1-9][0-9]\?$' '^pb2 100$' \
    '^log > Good file\.$' \
    '^log Upgrade End$' '^log STB normal start\.$' '^gone$'; do
  grep -q "$seen" "$run/watch.out" || {
    cat "$run/watch.out" >&2
    echo "the window never showed $seen" >&2
    exit 1
  }
done
if [ "$shot" = "$run/window.png" ] && [ -n "${STBUP_WINDOWS_SHOT:-}" ]; then
  cp "$shot" "$STBUP_WINDOWS_SHOT"
fi
echo "two boxes upgraded through the window, both sent with CRC-32 $crc"

echo "== two lanes through the window: stbupw.exe on COM7 and COM10, one run of four boxes"
# For the screenshot the boxes take their time, so that it finds both lanes in mid-upgrade.
pace=(--fast)
[ -n "${STBUP_WINDOWS_SHOT:-}" ] && pace=()
box_on_com7 --boxes 4 "${pace[@]}" --wake-timeout-ms 5000
lane_boxes=("$box")
box_on com10 --boxes 4 "${pace[@]}" --wake-timeout-ms 5000
lane_boxes+=("$box")
"$wine" "$top/build-win/window_watch.exe" 120 >"$run/watch-lanes.out" 2>&1 &
watch=$!
pids+=("$watch")
(cd "$run" && timeout 600 "$wine" "$top/build-win/stbupw.exe" --port COM7 --port COM10 --boxes 4 \
  --record lanes-window.jsonl </dev/null >"$run/stbupw-lanes.out" 2>"$run/stbupw-lanes.err") &
window=$!
pids+=("$window")
window_ends "$run/window-lanes.png" 720x520 "$run/watch-lanes.out" '^lane1 wr [3-9][0-9]$' \
  '^lane2 dd [1-9][0-9]*$'
status=0
wait "$window" || status=$?
wait "$watch" || true
kill "${lane_boxes[@]}" 2>/dev/null || true
wait "${lane_boxes[@]}" 2>/dev/null || true
upgraded=$(grep -c '"result":"upgraded"' "$run/lanes-window.jsonl" || true)
if [ "$status" -ne 0 ] || [ "$upgraded" -ne 4 ]; then
  cat "$run/stbupw-lanes.err" "$run/lanes-window.jsonl" "$run/watch-lanes.out" "$run/boxsim.err" \
    "$run/boxsim-com10.err" >&2
  echo "stbupw.exe with two lanes ended with status $status and $upgraded boxes upgraded" >&2
  exit 1
fi
# The lanes' bars moved, and the log marked each lane's lines.
for seen in '^window$' '^lane[12] dd [1-9]' '^log COM7: ' '^log COM10: ' '^gone$'; do
  grep -q "$seen" "$run/watch-lanes.out" || {
    cat "$run/watch-lanes.out" >&2
    echo "the window with two lanes never showed $seen" >&2
    exit 1
  }
done
if [ "$shot" = "$run/window-lanes.png" ]; then
  cp "$shot" "$(dirname "$STBUP_WINDOWS_SHOT")/window-lanes-windows.png"
fi
echo "four boxes upgraded on two lanes through the window: $(grep -c '"port":"COM7"' "$run/lanes-window.jsonl") on COM7, $(grep -c '"port":"COM10"' "$run/lanes-window.jsonl") on COM10"

echo "== an image file through the window: stbupw.exe --image, a release that is not the built-in image"
# The payload padded to whole 4 KiB is what each box must store; the record names the file and
# the SHA-256 of its bytes. The name's blank and letter need the wide command line.
build/mkimage payload --size 300000 --seed 11 -o "$run/release.payload"
build/mkimage pack --type C --model MDL-P410 --hw 1A.80.85 --sw 01.00.03 --start-block 0 \
  --payload "$run/release.payload" -o "$run/Jürgen/release ä.img"
cp "$run/release.payload" "$run/release.expected"
truncate -s $(( ($(stat -c %s "$run/release.payload") + 4095) / 4096 * 4096 )) "$run/release.expected"
pace=(--fast)
[ -n "${STBUP_WINDOWS_SHOT:-}" ] && pace=()
box_on_com7 --boxes 2 "${pace[@]}" --save "$run/saved.bin"
"$wine" "$top/build-win/window_watch.exe" 120 >"$run/watch-image.out" 2>&1 &
watch=$!
pids+=("$watch")
(cd "$run" && LANG=C.UTF-8 timeout 600 "$wine" "$top/build-win/stbupw.exe" --port COM7 --boxes 2 \
  --image 'Jürgen\release ä.img' --record image.jsonl </dev/null >"$run/stbupw-image.out" 2>"$run/stbupw-image.err") &
window=$!
pids+=("$window")
window_ends "$run/window-image.png" 400x400 "$run/watch-image.out" '^pb1 [4-9][0-9]$'
status=0
wait "$window" || status=$?
wait "$watch" || true
sha=$(sha256sum "$run/Jürgen/release ä.img" | cut -c1-64)
if [ "$status" -ne 0 ] || ! cmp -s "$run/saved.bin" "$run/release.expected" ||
    [ "$(grep -c "\"file\":\"release ä.img\",.*\"sha256\":\"$sha\"" "$run/image.jsonl" || true)" -ne 2 ]; then
  cat "$run/stbupw-image.err" "$run/image.jsonl" "$run/watch-image.out" "$run/boxsim.err" >&2
  echo "stbupw.exe --image ended with status $status, or the boxes did not get the file, or the record does not name it" >&2
  exit 1
fi
if [ "$shot" = "$run/window-image.png" ]; then
  cp "$shot" "$(dirname "$STBUP_WINDOWS_SHOT")/window-image-windows.png"
fi
echo "two boxes upgraded through the window with an image file, its bytes as packed, SHA-256 $sha"

echo "== the shift report of those two boxes, by stbup.exe, from a folder only the wide command line names"
status=0
(cd "$run" && LANG=C.UTF-8 timeout 120 "$wine" "$top/build-win/stbup.exe" report 'Jürgen\boxes.jsonl' \
  '--html=Jürgen\shift.html' </dev/null >"$run/report.out" 2>"$run/report.err") || status=$?
if [ "$status" -ne 0 ] || ! tr -d '\r' <"$run/report.out" | grep -E '^  upgraded +2 +100\.0%$' >/dev/null ||
    ! grep -q '^<!DOCTYPE html>' "$run/Jürgen/shift.html"; then
  cat "$run/report.out" "$run/report.err" >&2
  echo "stbup.exe report ended with status $status, or did not report two upgraded boxes and a page" >&2
  exit 1
fi
echo "stbup.exe report: two upgraded boxes, and the page"

echo "== the session's end while a box is served: it is recorded as stopped"
# The windows' tests are over; the desktop's holder would be one more program for the
# session's end to settle.
kill "$holder" 2>/dev/null || true
box_on_com7 --hold-after 100
(cd "$run" && timeout 120 "$wine" "$top/build-win/stbup.exe" --headless --port COM7 \
  --record ended.jsonl </dev/null >"$run/ended.out" 2>"$run/ended.err") &
served=$!
pids+=("$served")
for _ in $(seq 600); do
  grep -q 'holds after' "$run/boxsim.err" && break
  sleep 0.1
done
grep -q 'holds after' "$run/boxsim.err" || { cat "$run/ended.err" "$run/boxsim.err" >&2; echo "the box was never held" >&2; exit 1; }
# What counts is stbup's end below; Wine's own ending of the session has been seen to hang
# (once in some twenty runs under load), so it is given a minute.
timeout 60 "$wine" wineboot --end-session >/dev/null 2>&1 || true
status=0
wait "$served" || status=$?
kill -USR1 "$box" 2>/dev/null || true
if [ "$status" -ne 1 ] || ! grep -q '"result":"failed","reason":"stopped"' "$run/ended.jsonl"; then
  cat "$run/ended.err" "$run/ended.jsonl" >&2
  echo "the session's end: stbup.exe ended with status $status, not 1 with its box stopped" >&2
  exit 1
fi
echo "the session's end recorded the box being served as stopped"

echo "== the zip"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
zip="build-win/stbup-$version-windows-x64.zip"
(cd build-win && cpack -G ZIP >/dev/null)
# The programs in the folder the zip unpacks into, beside the README.
listing=$(cmake -E tar tf "$zip")
for file in stbup.exe stbupw.exe stbup-mkimage.exe README.md docs/windows.md; do
  grep -qxF "stbup-$version-windows-x64/$file" <<<"$listing" || {
    echo "$listing" >&2
    echo "the zip holds no $file" >&2
    exit 1
  }
done
echo "$zip"

# --- The installer ----------------------------------------------------------------------------
# Installed silently into a folder of the test's choosing over an older install, run from
# there, its uninstall refused while its window runs, uninstalled silently.
echo "== the installer: a silent install over an older one, and uninstalls"
started=$SECONDS
(cd build-win && cpack -G NSIS >/dev/null)
installer="$PWD/build-win/stbup-$version-windows-x64.exe"
# The older version: this one with a file of its own, which this one no longer has.
mkdir -p "$run/older"
echo "from the older version" >"$run/older/older-only.txt"
(cd build-win && cpack -G NSIS -D CPACK_PACKAGE_FILE_NAME=stbup-older \
  -D "CPACK_INSTALLED_DIRECTORIES=$run/older;." >/dev/null)
older="$PWD/build-win/stbup-older.exe"
# Wine would mirror the Start-menu shortcut into this machine's own menus.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
target='C:\stbup-installed'  # /D= takes the rest of the command line: no quotes, no spaces
folder="$WINEPREFIX/drive_c/stbup-installed"
shortcut="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/stbup.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\stbup'
settings_key='HKCU\SOFTWARE\XXXX\SOFTWAREUPGRADE_QUILL'
program=stbup.exe
[ -f build-win/stbupw.exe ] && program=stbupw.exe
installer_fail() {
  cat "$run/installer.log" >&2
  echo "installer: $*" >&2
  exit 1
}
: >"$run/installer.log"
# Whole, as stbup leaves it: a port without its index is a message box before the window.
"$wine" reg add "$settings_key" /v ComPort /d COM7 /f </dev/null >>"$run/installer.log" 2>&1
"$wine" reg add "$settings_key" /v PortIndex /d 0 /f </dev/null >>"$run/installer.log" 2>&1

timeout 300 "$wine" "$older" /S "/D=$target" </dev/null >>"$run/installer.log" 2>&1 ||
  installer_fail "the older version's silent install ended with status $?"
[ -f "$folder/older-only.txt" ] || installer_fail "the older version installed no older-only.txt"
timeout 300 "$wine" "$installer" /S "/D=$target" </dev/null >>"$run/installer.log" 2>&1 ||
  installer_fail "the silent install over the older one ended with status $?"
[ ! -e "$folder/older-only.txt" ] || installer_fail "the install left the older version's older-only.txt"
for file in stbup.exe "$program" stbup-mkimage.exe Uninstall.exe; do
  [ -f "$folder/$file" ] || installer_fail "no $file in $target"
done
[ -f "$shortcut" ] || installer_fail "no Start-menu shortcut in the user's Programs folder"
# The link holds its target's path as text, in one code page or another.
# grep reads on to the end (no -q): under pipefail, an early exit would fail the pipe.
{ strings -a "$shortcut"; strings -a -el "$shortcut"; } | grep -iF "$target\\$program" >/dev/null ||
  installer_fail "the shortcut does not lead to $target\\$program"
key=$("$wine" reg query "$uninstall_key" </dev/null 2>>"$run/installer.log" | tr -d '\r') ||
  installer_fail "no uninstall key $uninstall_key"
for value in DisplayName Publisher DisplayIcon EstimatedSize UninstallString QuietUninstallString; do
  grep -qE "^ +$value +REG_" <<<"$key" || installer_fail "the uninstall key has no $value"
done
for expected in "DisplayVersion REG_SZ $version" "InstallLocation REG_SZ $target" \
    "QuietUninstallString REG_SZ \"$target\\Uninstall.exe\" /S _?=$target"; do
  tr -s ' ' <<<"$key" | grep -xF " $expected" >/dev/null || installer_fail "the uninstall key lacks: $expected"
done
said=$(timeout 60 "$wine" "$target\\stbup.exe" --version </dev/null 2>>"$run/installer.log" | tr -d '\r')
[ "$said" = "stbup $version" ] || installer_fail "the installed stbup.exe --version said: $said"
# The installed packer, as a user checks a release file, says what the native mkimage says,
# and its help names it as installed.
said=$(cd "$images" && timeout 60 "$wine" "$target\\stbup-mkimage.exe" info sample-image.bin </dev/null \
  2>>"$run/installer.log" | tr -d '\r') || true
[ "$said" = "$(cat "$run/sample-info.out")" ] ||
  installer_fail "the installed stbup-mkimage.exe info said: $said"
said=$(timeout 60 "$wine" "$target\\stbup-mkimage.exe" --help </dev/null 2>>"$run/installer.log" | tr -d '\r') || true
grep -q '^  stbup-mkimage pack ' <<<"$said" || installer_fail "the installed stbup-mkimage.exe --help said: $said"

echo "== the installer: no uninstall nor install while the installed $program runs"
"$wine" "$top/build-win/window_watch.exe" 120 >"$run/watch-installed.out" 2>&1 &
pids+=($!)
(cd "$run" && timeout 300 "$wine" "$target\\$program" --port COM12 </dev/null \
  >"$run/installed.out" 2>&1) &
installed=$!
pids+=("$installed")
for _ in $(seq 1200); do
  grep -q '^window$' "$run/watch-installed.out" && break
  sleep 0.1
done
grep -q '^window$' "$run/watch-installed.out" ||
  installer_fail "the installed $program showed no window: $(cat "$run/installed.out")"
# Nothing went: $1 says what was tried.
still_installed() {
  for file in stbup.exe "$program" stbup-mkimage.exe Uninstall.exe README.md; do
    [ -f "$folder/$file" ] || installer_fail "$file went with $1 while $program ran"
  done
  [ -f "$shortcut" ] || installer_fail "the Start-menu shortcut went with $1 while $program ran"
  "$wine" reg query "$uninstall_key" </dev/null >/dev/null 2>&1 ||
    installer_fail "the uninstall key went with $1 while $program ran"
}
# As the uninstall key's QuietUninstallString has it: in place, so that its status tells.
status=0
timeout 60 "$wine" "$target\\Uninstall.exe" /S "_?=$target" </dev/null >>"$run/installer.log" 2>&1 ||
  status=$?
[ "$status" -ne 0 ] || installer_fail "the silent uninstall while $program runs ended with status 0"
still_installed "the uninstall"
status=0
timeout 300 "$wine" "$installer" /S "/D=$target" </dev/null >>"$run/installer.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || installer_fail "the silent install over the running $program ended with status 0"
still_installed "the install"
# Closed as its close box would: no box is being served.
"$wine" taskkill /IM "$program" </dev/null >>"$run/installer.log" 2>&1 || true
for _ in $(seq 300); do
  kill -0 "$installed" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$installed" 2>/dev/null || installer_fail "the installed $program did not close"
wait "$installed" || true

echo "== the installer: a silent uninstall"
timeout 60 "$wine" "$target\\Uninstall.exe" /S "_?=$target" </dev/null >>"$run/installer.log" 2>&1 ||
  installer_fail "the silent uninstall ended with status $?"
# The uninstaller runs on from a copy of itself and returns once that has begun: its last steps
# are the folder's removal, then the key's.
for _ in $(seq 300); do
  [ ! -e "$folder" ] && ! "$wine" reg query "$uninstall_key" </dev/null >/dev/null 2>&1 && break
  sleep 0.2
done
[ ! -e "$folder" ] || installer_fail "$target is still there after the uninstall: $(ls "$folder")"
[ ! -e "$shortcut" ] || installer_fail "the Start-menu shortcut is still there after the uninstall"
! "$wine" reg query "$uninstall_key" </dev/null >/dev/null 2>&1 ||
  installer_fail "the uninstall key is still there after the uninstall"
"$wine" reg query "$settings_key" /v ComPort </dev/null 2>>"$run/installer.log" | tr -d '\r' |
  grep -E '^ +ComPort +REG_SZ +COM7$' >/dev/null || installer_fail "the uninstall took the settings"
echo "installed over the older one, run, refused while running and uninstalled in $((SECONDS - started)) s; the settings stayed"
