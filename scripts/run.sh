#!/usr/bin/env bash
# Builds stbup and shows a whole upgrade: stbup against the simulated box, which plays two
# boxes in a row (the first box's identification paced as a real line at 115200 baud, the
# blocks fast). In a window when a display exists, else headless with the log on the terminal.
#
#   scripts/run.sh [stbup options]          the demo
#   scripts/run.sh --real [stbup options]   stbup alone, with your settings file and port map
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/configure.sh
configure build
cmake --build build -j2 --target stbup boxsim

if [ "${1:-}" = "--real" ]; then
  shift
  exec build/stbup "$@"
fi

work=$(mktemp -d)
box_pid=""
tool_pid=""
cleanup() {
  # stbup ends as its Exit button does and writes its settings: let it finish before its
  # settings folder goes.
  if [ -n "$tool_pid" ]; then
    kill -TERM "$tool_pid" 2>/dev/null || true
    wait "$tool_pid" 2>/dev/null || true
  fi
  if [ -n "$box_pid" ]; then
    kill "$box_pid" 2>/dev/null || true
    wait "$box_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

build/boxsim --boxes 2 --pace 115200 --pace-scope first-id --fast >"$work/boxsim.out" &
box_pid=$!
for _ in $(seq 50); do
  [ -s "$work/boxsim.out" ] && break
  sleep 0.1
done
slave=$(head -n 1 "$work/boxsim.out")
[ -n "$slave" ] || { echo "boxsim did not start" >&2; exit 1; }

# A settings file of its own, so the demo leaves the user's settings alone.
mkdir -p "$work/config/stbup"
printf '[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\nFileName=\nComPort=%s\nPortIndex=0\n' \
  "$slave" >"$work/config/stbup/registry.ini"

mode=(--headless)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=(); fi
# A login session has a runtime folder; without one (a container, su) Qt warns and makes one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime"
fi
echo "The simulated box is on $slave; stbup starts now." >&2
# Headless, the log also goes to a file, so the demo can wait for the tool's last line.
if [ ${#mode[@]} -eq 0 ]; then
  XDG_CONFIG_HOME="$work/config" build/stbup "$@" &
else
  XDG_CONFIG_HOME="$work/config" build/stbup "${mode[@]}" "$@" > >(tee "$work/stbup.log") &
fi
tool_pid=$!

status=0
wait "$box_pid" || status=$?
box_pid=""
if [ ${#mode[@]} -eq 0 ]; then
  echo "The simulated box is done; close the window to end." >&2
  wait "$tool_pid" || true
  tool_pid=""
else
  # The box's line has closed: the tool's last line says so.
  for _ in $(seq 50); do
    grep -q ' Disconnected !$' "$work/stbup.log" 2>/dev/null && break
    sleep 0.1
  done
fi
exit "$status"
