#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

# fonts-dejavu-core: the window's tests lay out text, which needs a font to measure.
# zlib1g-dev: zlib's headers. dpkg-dev and file: cpack's dpkg-shlibdeps, which finds the
# package's Depends.
# The Windows build: the MinGW-w64 cross compiler with POSIX threads, zlib and GoogleTest's
# sources for it, Wine to run what it builds, socat for a null-modem cable between two
# pseudo-terminals, Xvfb for a virtual display for the Windows window's tests, and NSIS for
# the installer (cpack -G NSIS).
# strace and linux-perf: bench/syscalls.sh counts the system calls and wake-ups per block.
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev qt6-base-dev fonts-dejavu-core
  zlib1g-dev dpkg-dev file nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 socat xvfb
  nsis strace linux-perf)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
