#!/usr/bin/env bash
# Builds the Debian package in build-package/, installs it with apt-get (and so its
# dependencies), checks that every file landed where it belongs, and has the INSTALLED stbup
# upgrade two boxes of the INSTALLED stbup-boxsim. Meant for root on a throw-away machine (CI):
# the package stays installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/configure.sh

configure build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DSTBUP_TESTS=OFF
cmake --build build-package -j2
# A stale package from an older version would make the glob below ambiguous.
rm -f build-package/stbup_*.deb
(cd build-package && cpack -G DEB >/dev/null)
debs=(build-package/stbup_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: cpack made no single stbup_*.deb"
  exit 1
fi
deb=${debs[0]}
echo "Package: $deb"

# Debian's own checks of the package: a warning fails as an error does.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! command -v lintian >/dev/null; then
  $sudo apt-get install -y -q --no-install-recommends lintian >/dev/null
fi
if ! lintian --fail-on error,warning "$deb"; then
  echo "FAIL: lintian finds fault with $deb"
  exit 1
fi
echo "lintian: clean"

# Depends comes from dpkg-shlibdeps: empty means it did not run.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[ -n "$depends" ] || { echo "FAIL: the package has no Depends line"; exit 1; }

# Exactly the three programs: no test, no benchmark, and no bare mkimage, which u-boot-tools
# installs on many Debian systems.
programs=$(dpkg-deb -c "$deb" | awk '{print $6}' | { grep '^\./usr/bin/.' || true; } | sort | tr '\n' ' ')
if [ "$programs" != "./usr/bin/stbup ./usr/bin/stbup-boxsim ./usr/bin/stbup-mkimage " ]; then
  echo "FAIL: the package's programs are: $programs"
  exit 1
fi

work=$(mktemp -d)
box_pid=""
tool_pid=""
cleanup() {
  [ -z "$tool_pid" ] || { kill -TERM "$tool_pid" 2>/dev/null || true; wait "$tool_pid" 2>/dev/null || true; }
  [ -z "$box_pid" ] || { kill -TERM "$box_pid" 2>/dev/null || true; wait "$box_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# --reinstall: the same version rebuilt would otherwise count as installed already.
if ! $sudo apt-get install -y -q --reinstall "./$deb" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log"
  echo "FAIL: apt-get could not install $deb"
  exit 1
fi
echo "Installed: $(dpkg-query -W -f='${Package} ${Version}' stbup)"

owned=$(dpkg -L stbup)
missing=0
man=/usr/share/man/man1
doc=/usr/share/doc/stbup
for f in /usr/bin/stbup /usr/bin/stbup-boxsim /usr/bin/stbup-mkimage \
         $man/stbup.1.gz $man/stbup-boxsim.1.gz $man/stbup-mkimage.1.gz \
         $doc/copyright $doc/changelog.Debian.gz $doc/README.md \
         $(cd docs && printf "$doc/docs/%s " *) \
         /usr/share/applications/stbup.desktop \
         /usr/share/icons/hicolor/scalable/apps/stbup.svg \
         /usr/lib/udev/rules.d/60-stbup-serial.rules \
         /usr/share/lintian/overrides/stbup; do
  if [ ! -f "$f" ]; then
    echo "MISSING: $f"
    missing=1
  elif ! grep -qxF "$f" <<<"$owned"; then
    echo "NOT FROM THE PACKAGE: $f"
    missing=1
  elif [[ $f == /usr/bin/* ]] && [ ! -x "$f" ]; then
    echo "NOT EXECUTABLE: $f"
    missing=1
  fi
done
[ "$missing" -eq 0 ] || { echo "FAIL: the installed package lacks files"; exit 1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/stbup.desktop || { echo "FAIL: desktop entry"; exit 1; }
fi
# Each man page unpacks and is the page of its program: the line after NAME, as whatis reads it.
for p in stbup stbup-boxsim stbup-mkimage; do
  gzip -t "$man/$p.1.gz" || { echo "FAIL: $man/$p.1.gz is no gzip file"; exit 1; }
  name=$(zcat "$man/$p.1.gz" | sed -n '/^\.SH NAME/{n;s/\\-/-/g;p}')
  [[ $name == "$p - "* ]] || { echo "FAIL: $man/$p.1.gz names \"$name\", not $p"; exit 1; }
done
# The page says what --help says: the synopsis, each option with its value, text and default,
# the exit statuses.
cmake -DSTBUP=/usr/bin/stbup -DPAGE=$man/stbup.1.gz -P tests/man/CheckManPage.cmake ||
  { echo "FAIL: $man/stbup.1.gz and stbup --help disagree"; exit 1; }
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$doc/copyright" || { echo "FAIL: $doc/copyright is not in the machine-readable format"; exit 1; }
# The changelog's newest entry is the installed version.
version=$(dpkg-query -W -f='${Version}' stbup)
newest=$(zcat "$doc/changelog.Debian.gz" | sed -n 1p)
if [[ $newest != "stbup ($version) "* ]]; then
  echo "FAIL: $doc/changelog.Debian.gz begins \"$newest\", not with version $version"
  exit 1
fi
echo "Files: programs, man pages, copyright, changelog, desktop entry, icon, README and its pages, udev rules"

# Installed under new names, the tools' help texts name them as they are called.
box_help=$(/usr/bin/stbup-boxsim --help)
image_help=$(/usr/bin/stbup-mkimage --help)
if [[ $box_help != "usage: stbup-boxsim [options]"$'\n'* ]] ||
   ! grep -q '^  stbup-mkimage pack ' <<<"$image_help"; then
  echo "FAIL: the help of stbup-boxsim or stbup-mkimage names another program"
  exit 1
fi

# The installed tools against each other: boxsim plays two boxes, stbup upgrades both and ends.
: >"$work/boxsim.out"
timeout 120 /usr/bin/stbup-boxsim --boxes 2 --fast >"$work/boxsim.out" 2>"$work/boxsim.err" &
box_pid=$!
# Its first line is the pseudo-terminal's path: wait for the whole line, or for boxsim's end.
for _ in $(seq 100); do
  [ "$(wc -l <"$work/boxsim.out")" -ge 1 ] && break
  kill -0 "$box_pid" 2>/dev/null || break
  sleep 0.1
done
slave=$(head -n 1 "$work/boxsim.out")
if [ -z "$slave" ]; then
  cat "$work/boxsim.err"
  echo "FAIL: boxsim did not start"
  exit 1
fi

# A settings file of its own, in the format stbup reads.
mkdir -p "$work/config/stbup"
printf '[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\nFileName=\nComPort=%s\nPortIndex=0\n' \
  "$slave" >"$work/config/stbup/registry.ini"
# Without a login session there is no runtime folder; Qt would warn and make one.
mkdir -m 700 "$work/runtime"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  timeout 120 /usr/bin/stbup --headless --boxes 2 </dev/null >"$work/stbup.log" 2>&1 &
tool_pid=$!

# Whichever ends first: when it failed, the other need not run into its timeout.
done_pid=""
status=0
wait -n -p done_pid "$box_pid" "$tool_pid" || status=$?
if [ "$done_pid" = "$box_pid" ]; then
  box_status=$status
  box_pid=""
  [ "$box_status" -eq 0 ] || kill -TERM "$tool_pid" 2>/dev/null || true
  tool_status=0
  wait "$tool_pid" || tool_status=$?
  tool_pid=""
else
  tool_status=$status
  tool_pid=""
  [ "$tool_status" -eq 0 ] || kill -TERM "$box_pid" 2>/dev/null || true
  box_status=0
  wait "$box_pid" || box_status=$?
  box_pid=""
fi

grep '^boxsim: [0-9]* boxes' "$work/boxsim.err" || true
echo "boxsim exit status: $box_status, stbup exit status: $tool_status"
if [ "$box_status" -ne 0 ] || [ "$tool_status" -ne 0 ]; then
  echo "--- boxsim"
  tail -n 20 "$work/boxsim.err"
  echo "--- stbup"
  tail -n 20 "$work/stbup.log"
  echo "FAIL: the installed tools did not upgrade two boxes"
  exit 1
fi
echo "PASS: the package installs, and the installed stbup upgraded two boxes of the installed stbup-boxsim"
