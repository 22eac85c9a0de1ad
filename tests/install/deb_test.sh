#!/usr/bin/env bash
# cpack -G DEB makes the Debian package of the command and the libraries:
# its control fields, the paths it holds, and pkg-config files for /usr.
#
#   deb_test.sh BUILD_DIR CMAKE VERSION M32
set -u
export LC_ALL=C
build=$1 cmake=$2 version=$3 m32=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-shlibdeps (dpkg-dev) is not installed"; exit 77; }
arch=$(dpkg --print-architecture)
case $m32 in ON|on|1|TRUE|true) arch=i386 ;; esac
cpack=$(dirname "$cmake")/cpack
tmp=$(mktemp -d /tmp/rurida-deb.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

(cd "$tmp" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp") >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1; }
deb=$tmp/rurida_${version}_$arch.deb
[ -f "$deb" ] || { ls "$tmp"; echo "FAIL: no rurida_${version}_$arch.deb"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = rurida ] || fail "Package is '$(dpkg-deb -f "$deb" Package)'"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is '$(dpkg-deb -f "$deb" Version)'"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is '$(dpkg-deb -f "$deb" Architecture)'"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "Depends '$(dpkg-deb -f "$deb" Depends)' lacks libc6"

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -E 's|^\./|/|; s|/$||' | sort >"$tmp/contents"
major=${version%%.*}
lib=$(sed -nE 's|^(/usr/lib[^ ]*)/librurida32\.so$|\1|p' "$tmp/contents")
[ -n "$lib" ] || fail "no librurida32.so under /usr/lib"
for path in /usr/bin/rurida /usr/include/rurida32.h /usr/include/zedive32.h /usr/share/man/man1/rurida.1 \
  "$lib/librurida32.so.$version" "$lib/librurida32.so.$major" "$lib/librurida32.so" "$lib/librurida32.a" \
  "$lib/libzedive32.so.$version" "$lib/libzedive32.so.$major" "$lib/libzedive32.so" "$lib/libzedive32.a" \
  "$lib/pkgconfig/rurida32.pc" "$lib/pkgconfig/zedive32.pc" \
  "$lib/cmake/rurida32/rurida32Config.cmake" "$lib/cmake/rurida32/rurida32Targets.cmake"; do
  grep -qx "$path" "$tmp/contents" || fail "the package lacks $path"
done
grep -vE '^/usr($|/)' "$tmp/contents" && fail "paths outside /usr"
dpkg-deb -c "$deb" | grep -E "librurida32\.so\.$major -> librurida32\.so\.$version\$" >/dev/null || fail "librurida32.so.$major is not a link to librurida32.so.$version"

dpkg-deb -x "$deb" "$tmp/root"
grep -qx 'prefix=/usr' "$tmp/root$lib/pkgconfig/rurida32.pc" || fail "rurida32.pc: $(grep prefix= "$tmp/root$lib/pkgconfig/rurida32.pc")"
[ "$("$tmp/root/usr/bin/rurida" --version)" = "rurida $version" ] || fail "the packaged rurida does not say its version"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "$(basename "$deb"): $(wc -l <"$tmp/contents") paths, $(dpkg-deb -f "$deb" Depends)"
