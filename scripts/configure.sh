# Sourced by the scripts: configure() DIR [cmake options...] configures a build folder with
# Ninja, or, when the folder was configured before (say by the README's plain
# `cmake -S . -B build`), with the generator it already has: CMake refuses to switch.
configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" "$@" >/dev/null
  else
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
}
