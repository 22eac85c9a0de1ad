#!/usr/bin/env bash
# Builds and runs every test in four configurations (64-bit, AddressSanitizer
# + UndefinedBehaviorSanitizer, 32-bit, and the Release build a user makes),
# then runs each fuzz target briefly. Warnings are errors in all of them.
# Ends with one line: "N passed, M failed".
set -u
cd "$(dirname "$0")"
jobs=$(nproc)
fuzz_seconds=${RURIDA_FUZZ_SECONDS:-30}

packages=(cmake ninja-build g++ g++-multilib clang libclang-rt-14-dev googletest libbenchmark-dev lrzsz tmux)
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
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300 2>&1 | tee "$dir.ctest.log" \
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
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  summary+=("$name: $((total - bad)) passed, $bad failed")
}

mkdir -p build
run_config plain RelWithDebInfo
run_config asan RelWithDebInfo -DRURIDA_SANITIZE=ON
run_config m32 RelWithDebInfo -DRURIDA_M32=ON
# The optimiser of a Release build finds warnings that the others do not
# (build/release is run.sh's, without tests).
run_config rel Release -DBUILD_TESTING=ON

# Fuzz targets: a short fixed run each.
echo "=== fuzz: build"
if CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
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

printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
