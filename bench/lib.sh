# Sourced by the benchmarks: a work folder, boxsim on a pseudo-terminal and stbup --headless
# pointed at it through a settings file of its own. At the end stbup is let finish (it writes
# its settings as it ends) before the folder goes.
#
# BUILD names the build folder (default build, relative to the source tree or absolute);
# STBUP_ARGS holds extra arguments for stbup, split at blanks. A script that sets the array
# stbup_wrap runs stbup under that command (cpu_run, strace), which must pass SIGTERM on.
build=${BUILD:-build}
[ -x "$build/stbup" ] && [ -x "$build/boxsim" ] || { echo "build stbup and boxsim in $build first" >&2; exit 2; }
read -r -a stbup_args <<<"${STBUP_ARGS:-}"
work=$(mktemp -d)
box=""
tool=""
stbup_wrap=()

# stop_stbup: ends stbup as SIGTERM does and waits for it.
stop_stbup() {
  if [ -n "$tool" ]; then
    kill -TERM "$tool" 2>/dev/null || true
    wait "$tool" 2>/dev/null || true
    tool=""
  fi
}
cleanup() {
  stop_stbup
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_boxsim ARGS...: boxsim in the background (pid in $box), its standard error in
# $work/err; waits for its pseudo-terminal's path (in $slave). Each call starts with fresh
# files, so a second boxsim is never taken for the first.
start_boxsim() {
  rm -f "$work/out" "$work/err"
  "$build/boxsim" "$@" >"$work/out" 2>"$work/err" &
  box=$!
  for _ in $(seq 50); do [ -s "$work/out" ] && break; sleep 0.1; done
  slave=$(head -n 1 "$work/out")
  [ -n "$slave" ] || { echo "boxsim did not start" >&2; exit 1; }
}

# start_stbup LOG: stbup --headless $STBUP_ARGS on $slave in the background (pid in $tool),
# its log to LOG.
start_stbup() {
  mkdir -p "$work/config/stbup" "$work/runtime"
  chmod 700 "$work/runtime"
  printf '[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\nFileName=\nComPort=%s\nPortIndex=0\n' \
    "$slave" >"$work/config/stbup/registry.ini"
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" "${stbup_wrap[@]}" \
    "$build/stbup" --headless \
    "${stbup_args[@]}" >"$1" 2>"$work/tool.err" &
  tool=$!
}
