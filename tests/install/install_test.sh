#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what is there, and
# builds programs against it that send a file over an in-memory null-modem
# cable: one with pkg-config and a plain compiler call, three with CMake's
# find_package (shared, static, and a C program on the archives).
#
#   install_test.sh BUILD_DIR CMAKE CC CXX SOURCE_DIR "FLAGS" GENERATOR
set -u
export LC_ALL=C
build=$1 cmake=$2 cc=$3 cxx=$4 source=$5 flags=$6 generator=$7
version=$(sed -nE 's/^project\(rurida32 VERSION ([0-9.]+).*/\1/p' "$source/CMakeLists.txt")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v pkg-config >/dev/null || { echo "pkg-config is not installed"; exit 77; }
tmp=$(mktemp -d /tmp/rurida-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; echo "FAIL: cmake --install"; exit 1; }
lib=$(dirname "$(find "$prefix" -name "librurida32.so.$version" | head -n 1)")
[ -d "$lib" ] && [ "$lib" != . ] || { find "$prefix"; echo "FAIL: no librurida32.so.$version"; exit 1; }
rel=${lib#"$prefix"/}

# Every file a user of the install looks for.
for path in bin/rurida include/rurida32.h include/zedive32.h share/man/man1/rurida.1 \
  "$rel/librurida32.a" "$rel/libzedive32.a" "$rel/pkgconfig/rurida32.pc" "$rel/pkgconfig/zedive32.pc" \
  "$rel/cmake/rurida32/rurida32Config.cmake" "$rel/cmake/rurida32/rurida32ConfigVersion.cmake"; do
  [ -f "$prefix/$path" ] || fail "$path is not installed"
done
"$prefix/bin/rurida" --version | grep -qx "rurida $version" || fail "the installed rurida does not say its version"

# Shared libraries: versioned file, SONAME link, development link, and
# exactly the calls of their module definitions.
for name in rurida32 zedive32; do
  major=${version%%.*}
  [ "$(readlink "$lib/lib$name.so.$major")" = "lib$name.so.$version" ] || fail "lib$name.so.$major does not point at lib$name.so.$version"
  [ "$(readlink "$lib/lib$name.so")" = "lib$name.so.$major" ] || fail "lib$name.so does not point at lib$name.so.$major"
  soname=$(readelf -d "$lib/lib$name.so.$version" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
  [ "$soname" = "lib$name.so.$major" ] || fail "lib$name.so.$version has SONAME '$soname'"
  # A .def name carries its argument bytes (name@N) for the Windows edition;
  # the data-link library's host calls are in the host's own exports.def.
  case $name in
    rurida32) def=$source/src/exports/rurida32.def; defs=("$def") ;;
    zedive32) def=$source/datalink/zedive32.def; defs=("$def" "$source/datalink/posix/exports.def") ;;
  esac
  sed -nE 's/^[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)(@[0-9]+)?[[:space:]]+@[0-9]+.*/\1/p' "${defs[@]}" | sort >"$tmp/$name.def.names"
  nm -D --defined-only "$lib/lib$name.so.$version" | awk 'NF == 3 { sub(/@.*/, "", $3); print $3 }' | sort >"$tmp/$name.exported"
  diff -u "$tmp/$name.def.names" "$tmp/$name.exported" >"$tmp/$name.diff" || { cat "$tmp/$name.diff"; fail "lib$name exports other names than $def"; }
done
readelf -d "$lib/librurida32.so.$version" | grep -q "NEEDED.*\[libzedive32.so.$major\]" || fail "librurida32 does not need libzedive32.so.$major"
grep -q "^prefix=$prefix\$" "$prefix/$rel/pkgconfig/rurida32.pc" || fail "rurida32.pc does not hold the install prefix"

# What the programs send: every byte value, then bytes that are not a
# multiple of any block or subpacket.
mkdir -p "$tmp/data"
{ for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done; head -c 100001 /dev/urandom; } >"$tmp/data/data.bin"
run_consumer() {  # NAME PROGRAM
  local work=$tmp/run-$1
  mkdir -p "$work/in"
  cp "$tmp/data/data.bin" "$work/"
  if ! (cd "$work" && "$2" data.bin in/) >"$work.log" 2>&1; then
    cat "$work.log"; fail "$1 did not send the file"
  elif ! cmp "$work/data.bin" "$work/in/data.bin"; then
    fail "$1: the received file differs"
  else
    echo "$1: $(tail -n 1 "$work.log")"
  fi
}

# pkg-config and a plain compiler call; only the installed headers and
# libraries are on its command line.
export PKG_CONFIG_PATH=$prefix/$rel/pkgconfig
[ "$(pkg-config --modversion rurida32)" = "$version" ] || fail "pkg-config gives version '$(pkg-config --modversion rurida32)'"
# shellcheck disable=SC2046,SC2086
if "$cc" $flags -std=c99 -Wall -Wextra -Werror -o "$tmp/stepped" "$source/tests/install/consumer/stepped.c" \
     $(pkg-config --cflags --libs rurida32) -Wl,-rpath,"$lib" 2>"$tmp/cc.log"; then
  readelf -d "$tmp/stepped" | grep -q "NEEDED.*\[librurida32.so.$major\]" || fail "stepped does not need librurida32.so.$major"
  run_consumer pkg-config "$tmp/stepped"
else
  cat "$tmp/cc.log"; fail "stepped.c does not build with pkg-config"
fi

# find_package(rurida32).
if "$cmake" -S "$source/tests/install/consumer" -B "$tmp/consumer" -G "$generator" \
     -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
     -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
     >"$tmp/consumer.log" 2>&1 && "$cmake" --build "$tmp/consumer" >>"$tmp/consumer.log" 2>&1; then
  readelf -d "$tmp/consumer/threads_shared" | grep -q "NEEDED.*\[librurida32.so.$major\]" || fail "threads_shared does not need librurida32.so.$major"
  readelf -d "$tmp/consumer/threads_static" | grep -q "NEEDED.*librurida32" && fail "threads_static needs librurida32"
  grep -q -- "$prefix" "$tmp/consumer/CMakeCache.txt" || fail "the consumer did not find the package under the prefix"
  for program in threads_shared threads_static stepped_static; do
    run_consumer "find_package $program" "$tmp/consumer/$program"
  done
else
  cat "$tmp/consumer.log"; fail "the find_package consumer does not build"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "install tree and consumers: all good"
