#!/usr/bin/env bash
# Builds and runs every test in five configurations (64-bit, AddressSanitizer
# + UndefinedBehaviorSanitizer, 32-bit, the Release build a user makes, and
# the 32-bit Windows edition cross-built and run under wine), then runs each
# fuzz target briefly. Warnings are errors in all of them.
# Ends with one line: "N passed, M failed".
set -u
cd "$(dirname "$0")"
jobs=$(nproc)
fuzz_seconds=${RURIDA_FUZZ_SECONDS:-30}

# pkgconf, dpkg-dev and groff-base: the install, Debian package and man page
# tests; tmux: the terminal's tests; strace: the terminal's break test.
packages=(cmake ninja-build g++ g++-multilib clang libclang-rt-14-dev googletest libbenchmark-dev lrzsz
  pkgconf dpkg-dev groff-base tmux strace)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing Debian packages (run as root to install them): ${missing[*]}" >&2
  fi
fi

# zmodem.js, the ZMODEM library of web terminals, is an interop peer run by
# node; its tests skip without it.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  if ! (cd tests/interop_zmodemjs && npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
    echo "npm ci in tests/interop_zmodemjs failed: the zmodem.js tests will skip" >&2
  fi
else
  echo "node and npm not found: the zmodem.js tests will skip" >&2
fi

passed=0
failed=0
mkdir -p build
rm -f build/failures.txt
summary=()

run_config() {
  local name=$1
  local type=$2
  shift 2
  local dir=build/$name
  echo "=== $name: build"
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DRURIDA_WERROR=ON "$@" >"$dir.configure.log" 2>&1 \
     || ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    cat "$dir.configure.log" "$dir.build.log" 2>/dev/null | grep -E 'error|Error' | head -40
    echo "=== $name: BUILD FAILED (see $dir.build.log)"
    failed=$((failed + 1))
    summary+=("$name: build failed")
    return
  fi
  echo "=== $name: test"
  # The Windows edition's tests share one virtual display, in colour and
  # large enough for the window tests to keep their window apart.
  local runner=()
  [ "$name" = windows ] && runner=(xvfb-run -a -s "-screen 0 1024x768x24")
  "${runner[@]}" ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300 2>&1 | tee "$dir.ctest.log" \
    | grep -E '^ *[0-9]+/[0-9]+ Test .*\*\*\*|tests passed, '
  local line total bad
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir.ctest.log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "=== $name: no test summary"
    failed=$((failed + 1))
    summary+=("$name: no test summary")
    return
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  # What the failing tests said (ctest keeps their output in the log): the
  # first lines of each failure, so that a short excerpt of this run names it.
  if ! grep -q ' 0 tests failed' <<<"$line"; then
    grep -E -A4 '^FAIL: |: Failure$' "$dir.ctest.log" | grep -v '^--$' | head -40 | sed "s/^/$name| /" >>build/failures.txt
  fi
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  summary+=("$name: $((total - bad)) passed, $bad failed")
}

# The Windows edition: cross-built with MinGW, its tests run under wine in a
# prefix of the build's own. The wineserver is started and the prefix booted
# before ctest (the first wine process to do either would hand its stderr to
# wine's services and keep ctest waiting until its timeout), and every test
# runs inside one virtual X display.
# socat joins the ptys behind the COM ports of the data-link tests; xdotool
# presses the statistics window's buttons, ImageMagick takes its screenshot.
windows_packages=(g++-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386 xvfb xauth socat xdotool imagemagick)
run_windows() {
  local dir=build/windows
  local missing=()
  for p in "${windows_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    if [ "$(id -u)" = 0 ]; then
      echo "installing: ${missing[*]}"
      dpkg --add-architecture i386
      apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
      echo "missing Debian packages (run as root to install them): ${missing[*]}" >&2
    fi
  fi
  mkdir -p "$dir"
  export WINEPREFIX=$PWD/$dir/wineprefix WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  # wineserver -p fails when the prefix's server runs already: that is fine.
  wineserver -p >"$dir.wine.log" 2>&1
  # The boot starts the desktop process (explorer.exe), which keeps the X
  # display it started on for as long as the server lives: started without
  # one, every window of the tests would hang. On a display of its own it
  # ends with that display, and the tests' first window starts it afresh on
  # theirs.
  local boot=(xvfb-run -a -s "-screen 0 1024x768x24")
  if ! "${boot[@]}" wine cmd /c exit >>"$dir.wine.log" 2>&1; then
    echo "=== windows: wine does not start (see $dir.wine.log)"
    failed=$((failed + 1))
    summary+=("windows: wine does not start")
    return
  fi
  # Caption buttons draw with the Marlett font; without it they are letters.
  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  [ -f /usr/share/wine/fonts/marlett.ttf ] && cp -n /usr/share/wine/fonts/marlett.ttf "$fonts"/
  # There is no window manager on the virtual display: wine draws captions
  # and their buttons itself only when it is not asked to leave them to one,
  # and a window it hands to a manager takes 2 s to hide, waiting for it.
  "${boot[@]}" sh -c "wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f &&
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f" >>"$dir.wine.log" 2>&1
  run_config windows RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DRURIDA_WINEPREFIX="$WINEPREFIX"
  wineserver -k >/dev/null 2>&1
  unset WINEPREFIX WINEDEBUG
}

# RURIDA_CONFIGS="windows fuzz" runs just those (default: all of them).
configs=" ${RURIDA_CONFIGS:-plain asan m32 rel windows fuzz} "
wanted() { [[ $configs == *" $1 "* ]]; }

mkdir -p build
wanted plain && run_config plain RelWithDebInfo
wanted asan && run_config asan RelWithDebInfo -DRURIDA_SANITIZE=ON
wanted m32 && run_config m32 RelWithDebInfo -DRURIDA_M32=ON
# The optimiser of a Release build finds warnings that the others do not
# (build/release is run.sh's, without tests).
wanted rel && run_config rel Release -DBUILD_TESTING=ON
wanted windows && run_windows

# Fuzz targets: a short fixed run each.
wanted fuzz && echo "=== fuzz: build"
if ! wanted fuzz; then
  :
elif CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DRURIDA_FUZZ=ON -DRURIDA_WERROR=ON -DBUILD_TESTING=OFF >build/fuzz.configure.log 2>&1 \
   && cmake --build build/fuzz -j"$jobs" >build/fuzz.build.log 2>&1; then
  fuzz_ok=0
  fuzz_bad=0
  for target in build/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=build/fuzz/corpus-$name
    mkdir -p "$corpus"
    seeds=tests/fuzz/corpus/${name#fuzz_}
    [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null
    if "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" \
         >"build/fuzz/$name.log" 2>&1; then
      echo "=== fuzz: $name ran ${fuzz_seconds}s: $(grep -E 'stat::number_of_executed_units' "build/fuzz/$name.log" | awk '{print $2}') inputs, no failure"
      fuzz_ok=$((fuzz_ok + 1))
    else
      echo "=== fuzz: $name FAILED (build/fuzz/$name.log)"
      tail -n 30 "build/fuzz/$name.log"
      fuzz_bad=$((fuzz_bad + 1))
    fi
  done
  passed=$((passed + fuzz_ok))
  failed=$((failed + fuzz_bad))
  summary+=("fuzz: $fuzz_ok passed, $fuzz_bad failed")
else
  grep -E 'error' build/fuzz.build.log build/fuzz.configure.log | head -20
  echo "=== fuzz: BUILD FAILED"
  failed=$((failed + 1))
  summary+=("fuzz: build failed")
fi

# The failures' own words last, where a short excerpt of the run shows them.
[ -s build/failures.txt ] && head -n 24 build/failures.txt
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
