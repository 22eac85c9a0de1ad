#!/bin/sh
# rurida.exe under wine against lrzsz on the Linux side: on a COM port that is
# a pty (a link in the prefix's dosdevices folder, its far side a socat
# running the peer on a socketpair, where lrzsz's last ACK is not flushed
# away) and on TCP. Every file is compared byte for byte and both exit
# statuses are checked.
#   lrzsz_lines_test.sh RURIDA_EXE WINEPREFIX WORKDIR
set -u
exe=$1 prefix=$2 work=$3
export WINEPREFIX=$prefix WINEDEBUG=-all
com=com8
failures=0
cases=0

rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "FAIL: $case_name: $*"
    failures=$((failures + 1))
}

# A fresh case: an empty source and destination, the shared test files.
begin() {
    case_name=$1
    cases=$((cases + 1))
    dir=$work/$cases
    mkdir -p "$dir/tx" "$dir/rx"
    # Random data, and text with CR LF and ^Z that a text-mode file would change.
    head -c 300000 /dev/urandom >"$dir/tx/random.bin"
    i=0
    : >"$dir/tx/lines.txt"
    while [ $i -lt 200 ]; do
        printf 'line %d\r\nend\032\n' $i >>"$dir/tx/lines.txt"
        i=$((i + 1))
    done
}

# Starts PEER (a shell command) in DIR as the far side of COM8; it writes
# its exit status to $dir/peer.status.
peer_on_com() {
    peer_dir=$1 peer=$2
    rm -f "$dir/com" "$dir/peer.status"
    (cd "$peer_dir" && exec socat pty,raw,echo=0,wait-slave,link="$dir/com" \
        SYSTEM:"$peer; echo \$? >'$dir/peer.status'" 2>"$dir/socat.log") &
    socat_pid=$!
    tries=0
    while [ ! -e "$dir/com" ]; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || { fail "socat made no pty"; return 1; }
        sleep 0.05
    done
    ln -sfn "$dir/com" "$prefix/dosdevices/$com"
}

# Starts PEER as a TCP client of 127.0.0.1:PORT once rurida.exe listens.
peer_on_tcp() {
    peer_dir=$1 port=$2 peer=$3
    rm -f "$dir/peer.status"
    (cd "$peer_dir" && tries=0 &&
        until socat -T 30 TCP:127.0.0.1:"$port" SYSTEM:"$peer; echo \$? >'$dir/peer.status'" 2>"$dir/socat.log"; do
            tries=$((tries + 1)); [ $tries -le 100 ] || exit 1; sleep 0.1
        done) &
    socat_pid=$!
}

# Runs rurida.exe with the arguments in DIR (rx or tx), under a deadline.
run_exe() {
    run_dir=$1
    shift
    (cd "$run_dir" && timeout 60 wine "$exe" "$@" 2>"$dir/exe.err")
    exe_status=$?
}

# Waits for the peer's status; both must be 0.
end_peer() {
    tries=0
    while [ ! -s "$dir/peer.status" ] && [ $tries -lt 100 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
    kill "$socat_pid" 2>/dev/null
    wait "$socat_pid" 2>/dev/null
    peer_status=$(cat "$dir/peer.status" 2>/dev/null || echo none)
    [ "$exe_status" = 0 ] || fail "rurida.exe exited $exe_status: $(cat "$dir/exe.err")"
    [ "$peer_status" = 0 ] || fail "the peer exited $peer_status"
}

# Waits until rurida.exe has written to the line (the peer's copy of it in
# FILE grows): by then its console handler is in place, which a fixed sleep
# does not promise on a loaded machine, where wine may take seconds to start.
started() {
    tries=0
    while [ ! -s "$1" ]; do
        tries=$((tries + 1))
        [ $tries -le 300 ] || { fail "rurida.exe wrote nothing to the line in 30 s"; return 1; }
        sleep 0.1
    done
}

# A TCP port on 127.0.0.1 below the ephemeral range that nothing uses now:
# another test's connection may hold any port of that range.
free_port() {
    p=$((20000 + ($$ + $1) % 12000))
    while ss -tanH "sport = :$p" | grep -q .; do p=$((p + 1)); done
    echo $p
}

same() {
    for f in "$@"; do
        cmp "$dir/tx/$f" "$dir/rx/$f" >/dev/null 2>&1 || fail "$f differs or is missing: $(cmp "$dir/tx/$f" "$dir/rx/$f" 2>&1)"
    done
}

begin "zmodem, sz to rurida.exe receive on COM8"
peer_on_com "$dir/tx" "sz -q random.bin lines.txt" &&
    run_exe "$dir/rx" receive --line COM8 && end_peer && same random.bin lines.txt

# --window asks the library for its statistics window of the port; the
# transfer runs as without it.
begin "zmodem with --window, sz to rurida.exe receive on COM8"
peer_on_com "$dir/tx" "sz -q random.bin" &&
    run_exe "$dir/rx" receive --window --line COM8 && end_peer && same random.bin

begin "zmodem, rurida.exe send on COM8 to rz"
peer_on_com "$dir/rx" "rz -q" &&
    run_exe "$dir/tx" send --line COM8 random.bin lines.txt && end_peer && same random.bin lines.txt

begin "ymodem, sb to rurida.exe receive on COM8"
peer_on_com "$dir/tx" "sb -q random.bin lines.txt" &&
    run_exe "$dir/rx" receive -p ymodem --line COM8 && end_peer && same random.bin lines.txt

begin "ymodem, rurida.exe send on COM8 to rb"
peer_on_com "$dir/rx" "rb -q" &&
    run_exe "$dir/tx" send -p ymodem --line COM8 random.bin lines.txt && end_peer && same random.bin lines.txt

# Names Windows would not keep as sent: a device (any extension) and a final
# dot. Each is refused with its reason, the batch goes on, and the exit
# status says that files were lost.
begin "zmodem, names Windows would not keep"
cp "$dir/tx/lines.txt" "$dir/tx/aux.txt"
cp "$dir/tx/lines.txt" "$dir/tx/trail."
peer_on_com "$dir/tx" "sz -q aux.txt trail. random.bin" && {
    run_exe "$dir/rx" receive --line COM8
    saved=$exe_status
    exe_status=0
    end_peer
    same random.bin
    [ "$saved" = 2 ] || fail "exit status $saved, not 2: $(cat "$dir/exe.err")"
    [ "$(ls "$dir/rx")" = random.bin ] || fail "stored: $(ls "$dir/rx" | tr '\n' ' ')"
    grep -q "aux.txt.*Windows device" "$dir/exe.err" || fail "no reason for aux.txt: $(cat "$dir/exe.err")"
    grep -q "trail\..*final '.'" "$dir/exe.err" || fail "no reason for trail.: $(cat "$dir/exe.err")"
}

# A partial file whose kept part is not the sender's: a receiver that resumes
# keeps it, one that starts again would not. The rest must be the sender's.
# 96 KiB: rz resumes from the last whole KiB it holds.
kept=98304
check_resumed() {
    if [ "$(head -c $kept "$dir/rx/random.bin" | cmp - "$dir/kept" 2>&1)" != "" ]; then
        fail "the kept part was written again: the file was not resumed"
    elif ! tail -c +$((kept + 1)) "$dir/rx/random.bin" | cmp - "$dir/rest" >/dev/null 2>&1; then
        fail "the resumed part differs from the sender's file"
    fi
}

begin "zmodem resume, sz to rurida.exe receive --resume"
head -c $kept /dev/urandom >"$dir/kept"
tail -c +$((kept + 1)) "$dir/tx/random.bin" >"$dir/rest"
cp "$dir/kept" "$dir/rx/random.bin"
peer_on_com "$dir/tx" "sz -q random.bin" &&
    run_exe "$dir/rx" receive --resume --line COM8 && end_peer && check_resumed

begin "zmodem resume, rurida.exe send to rz --resume"
head -c $kept /dev/urandom >"$dir/kept"
tail -c +$((kept + 1)) "$dir/tx/random.bin" >"$dir/rest"
cp "$dir/kept" "$dir/rx/random.bin"
peer_on_com "$dir/rx" "rz -q --resume" &&
    run_exe "$dir/tx" send --line COM8 random.bin && end_peer && check_resumed

begin "zmodem on TCP, sz connects to rurida.exe --listen"
port=$(free_port 0)
peer_on_tcp "$dir/tx" "$port" "sz -q random.bin lines.txt"
run_exe "$dir/rx" receive --listen 127.0.0.1:"$port" && end_peer && same random.bin lines.txt

begin "zmodem on TCP, rurida.exe --tcp to rz"
port=$(free_port 1)
(cd "$dir/rx" && exec socat -T 30 TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr \
    SYSTEM:"rz -q; echo \$? >'$dir/peer.status'" 2>"$dir/socat.log") &
socat_pid=$!
tries=0
until ss -ltn "sport = :$port" | grep -q LISTEN || [ $tries -ge 50 ]; do tries=$((tries + 1)); sleep 0.1; done
run_exe "$dir/tx" send --tcp 127.0.0.1:"$port" random.bin lines.txt && end_peer && same random.bin lines.txt

# Ctrl-C (wine hands SIGINT to the console's handler) while the receiver
# waits for a sender: exit status 5, and the peer got the cancel sequence.
begin "Ctrl-C cancels rurida.exe receive"
peer_on_com "$dir/tx" "timeout 20 cat >'$dir/peer.bytes'" && {
    (cd "$dir/rx" && exec wine "$exe" receive --line COM8 2>"$dir/exe.err") &
    exe_pid=$!
    started "$dir/peer.bytes" || kill -KILL $exe_pid
    kill -INT $exe_pid
    tries=0
    while kill -0 $exe_pid 2>/dev/null && [ $tries -lt 100 ]; do tries=$((tries + 1)); sleep 0.1; done
    if kill -0 $exe_pid 2>/dev/null; then
        fail "rurida.exe still runs 10 s after Ctrl-C"
        kill -KILL $exe_pid
    fi
    wait $exe_pid
    exe_status=$?
    kill "$socat_pid" 2>/dev/null
    wait "$socat_pid" 2>/dev/null
    [ "$exe_status" = 5 ] || fail "exit status $exe_status after Ctrl-C, not 5: $(cat "$dir/exe.err")"
    grep -q "cancelled" "$dir/exe.err" || fail "no word of the cancel: $(cat "$dir/exe.err")"
    cans=$(od -An -tx1 -v "$dir/peer.bytes" | tr -s ' ' '\n' | grep -c '^18$')
    [ "$cans" -ge 5 ] || fail "the peer got $cans CAN bytes, not the cancel sequence"
}

# Two Ctrl-Cs while the sender waits for its receiver: exit status 5 either
# way (the first cancel in order, or the second at once) and the private
# directory of links is gone.
begin "Ctrl-C twice ends rurida.exe send and removes its directory"
temp=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
before=$(ls "$temp" | grep '^rurida-' | sort)
peer_on_com "$dir/rx" "timeout 20 cat >'$dir/peer.bytes'" && {
    (cd "$dir/tx" && exec wine "$exe" send --line COM8 random.bin lines.txt 2>"$dir/exe.err") &
    exe_pid=$!
    started "$dir/peer.bytes" || kill -KILL $exe_pid
    kill -INT $exe_pid
    sleep 0.05
    kill -INT $exe_pid 2>/dev/null
    tries=0
    while kill -0 $exe_pid 2>/dev/null && [ $tries -lt 100 ]; do tries=$((tries + 1)); sleep 0.1; done
    kill -0 $exe_pid 2>/dev/null && { fail "rurida.exe still runs 10 s after Ctrl-C"; kill -KILL $exe_pid; }
    wait $exe_pid
    exe_status=$?
    kill "$socat_pid" 2>/dev/null
    wait "$socat_pid" 2>/dev/null
    [ "$exe_status" = 5 ] || fail "exit status $exe_status after Ctrl-C, not 5: $(cat "$dir/exe.err")"
    after=$(ls "$temp" | grep '^rurida-' | sort)
    [ "$after" = "$before" ] || fail "left in $temp: $after"
}

rm -f "$prefix/dosdevices/$com"
echo "$cases cases, $failures failed"
[ $failures -eq 0 ]
