#!/bin/sh
# rurida.exe from the command line under wine: usage errors and what the
# Windows edition does not have, lines that cannot be opened, and the loop
# mode of each protocol, whose received files are compared here with cmp.
#   command_test.sh RURIDA_EXE WINEPREFIX WORKDIR
set -u
exe=$1 prefix=$2 work=$3
export WINEPREFIX=$prefix WINEDEBUG=-all
failures=0
cases=0

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
temp=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
if [ ! -d "$temp" ]; then
    echo "FAIL: no %TEMP% folder to look in: '$temp'"
    failures=$((failures + 1))
fi
before=$(ls "$temp" | grep '^rurida-' | sort)

# expect STATUS TEXT ARGS...: the exit status, and TEXT on standard error
# (or standard output for --version and --help).
expect() {
    want=$1 text=$2
    shift 2
    cases=$((cases + 1))
    timeout 60 wine "$exe" "$@" >out.txt 2>err.txt
    got=$?
    if [ "$got" != "$want" ]; then
        echo "FAIL: rurida $*: exit $got, not $want: $(cat err.txt)"
        failures=$((failures + 1))
    elif ! grep -qF -- "$text" err.txt out.txt; then
        echo "FAIL: rurida $*: no '$text' in: $(cat err.txt out.txt)"
        failures=$((failures + 1))
    fi
}

expect 0 "rurida 0." --version
expect 0 "--line" receive --help
# The help tells of this edition's lines: COM ports, no terminal mode, no
# console or descriptor line, no device paths.
for topic in "" send; do
    expect 0 "COMn" $topic --help
    cases=$((cases + 1))
    if grep -n -w -e term out.txt || grep -n -F -e --stdio -e --fd -e /dev/ out.txt; then
        echo "FAIL: rurida $topic --help tells of what the edition lacks (above)"
        failures=$((failures + 1))
    fi
done
expect 64 "--line needs a value" receive --line
expect 64 "no FILE" send
expect 64 "unknown protocol 'kermit'" send -p kermit f
expect 64 "term is not part of the Windows edition" term --line COM1
# The console is not a line, and descriptors are not ports.
expect 1 "no standard input and output line" receive
expect 1 "no --fd line" receive --fd 3
expect 1 "cannot open COM42" receive --line COM42
printf 'x' >one.bin
expect 1 "cannot connect to 127.0.0.1:1" send --tcp 127.0.0.1:1 one.bin
expect 2 "cannot send missing.bin" send --line COM42 missing.bin

# Sources with CR LF and ^Z (a text-mode file changes them), a file of every
# byte value and a random one, from a directory with spaces in its name.
mkdir -p "src dir"
i=0
: >"src dir/lines.txt"
while [ $i -lt 300 ]; do
    printf 'line %d\r\n\032\n' $i >>"src dir/lines.txt"
    i=$((i + 1))
done
awk 'BEGIN { for (r = 0; r < 8; r++) for (i = 0; i < 256; i++) printf "%c", i }' >"src dir/all-bytes.bin"
head -c 200000 /dev/urandom >"src dir/random.bin"

# Windows separators in one of the paths.
for protocol in zmodem ymodem ymodem-g; do
    rm -rf "received $protocol"
    expect 0 "verified: 3 identical" loop -p $protocol "src dir/lines.txt" 'src dir\all-bytes.bin' "src dir/random.bin" "received $protocol"
    for f in lines.txt all-bytes.bin random.bin; do
        cases=$((cases + 1))
        if ! cmp "src dir/$f" "received $protocol/$f"; then
            echo "FAIL: loop -p $protocol: $f"
            failures=$((failures + 1))
        fi
    done
    # Nothing of the loop's own is left beside the received files.
    cases=$((cases + 1))
    left=$(ls -A "received $protocol" | grep -v -e '^lines.txt$' -e '^all-bytes.bin$' -e '^random.bin$')
    if [ -n "$left" ]; then
        echo "FAIL: loop -p $protocol left $left in its destination"
        failures=$((failures + 1))
    fi
done

# XMODEM carries no length: the file ends with its last block's padding.
rm -rf received-x
expect 0 "verified: 1 identical" loop -p xmodem-1k "src dir/random.bin" received-x
cases=$((cases + 1))
if ! head -c 200000 received-x/random.bin | cmp - "src dir/random.bin"; then
    echo "FAIL: loop -p xmodem-1k: random.bin"
    failures=$((failures + 1))
fi

# The running program itself: its image keeps any link to it alive, so
# the private directory must hold a copy (the check below).
rm -rf received-self
expect 0 "verified: 1 identical" loop -p ymodem "$exe" received-self
cases=$((cases + 1))
if ! cmp "$exe" "received-self/$(basename "$exe")"; then
    echo "FAIL: loop -p ymodem: the running rurida.exe"
    failures=$((failures + 1))
fi

# The sample set, on a noisy cable.
expect 0 "verified: 5 identical" loop --ber 1e-5

# Every private directory went on every way out.
cases=$((cases + 1))
after=$(ls "$temp" | grep '^rurida-' | sort)
if [ "$after" != "$before" ]; then
    echo "FAIL: private directories left in $temp: $after"
    failures=$((failures + 1))
fi

echo "$cases cases, $failures failed"
[ $failures -eq 0 ]
