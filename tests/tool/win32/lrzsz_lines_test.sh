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

# Runs COMMAND every 0.1 s until it succeeds; false once SECONDS have passed.
# The limits are for what never happens at all: on a loaded machine wine
# may take many seconds to start, socat to listen, a peer to end.
within() {
    limit=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt $limit ] || return 1
        sleep 0.1
    done
}

listening() { ss -ltnH "sport = :$1" | grep -q .; }

# socat ends its SYSTEM peer (the shell that records its status) when the
# -t time after the far side's end has passed: the peer may need more than
# socat's half second to read the last bytes and exit.
peer_linger=30

# Starts PEER (a shell command) in DIR as the far side of COM8; it writes
# its exit status to $dir/peer.status.
peer_on_com() {
    peer_dir=$1 peer=$2
    rm -f "$dir/com" "$dir/peer.status"
    (cd "$peer_dir" && exec socat -t $peer_linger pty,raw,echo=0,wait-slave,link="$dir/com" \
        SYSTEM:"$peer; echo \$? >'$dir/peer.status'" 2>"$dir/socat.log") &
    socat_pid=$!
    within 60 test -e "$dir/com" || { fail "socat made no pty"; return 1; }
    ln -sfn "$dir/com" "$prefix/dosdevices/$com"
}

# Starts PEER as a TCP client of 127.0.0.1:PORT once rurida.exe listens.
peer_on_tcp() {
    peer_dir=$1 port=$2 peer=$3
    rm -f "$dir/peer.status"
    (cd "$peer_dir" && within 120 listening "$port" &&
        exec socat -t $peer_linger -T 120 TCP:127.0.0.1:"$port" \
            SYSTEM:"$peer; echo \$? >'$dir/peer.status'" 2>"$dir/socat.log") &
    socat_pid=$!
}

# What the case's destination holds, in bytes: it grows while a transfer
# moves.
received() { find "$dir/rx" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }'; }

# Runs rurida.exe with the arguments in DIR (rx or tx). A loaded machine
# makes a transfer slow (sb's 128-byte blocks took 45 ms each on two busy
# cores), so the deadline is for a transfer that stands still: rurida.exe
# is killed once the destination has not grown for 60 s.
run_exe() {
    run_dir=$1
    shift
    (cd "$run_dir" && exec wine "$exe" "$@" 2>"$dir/exe.err") &
    exe_pid=$!
    size=$(received) still=$(date +%s)
    while kill -0 $exe_pid 2>/dev/null; do
        sleep 0.2
        now=$(received)
        if [ "$now" != "$size" ]; then
            size=$now still=$(date +%s)
        elif [ $(($(date +%s) - still)) -ge 60 ]; then
            fail "the transfer stood still for 60 s at $size bytes received: rurida.exe killed"
            kill -KILL $exe_pid 2>/dev/null
            break
        fi
    done
    wait $exe_pid
    exe_status=$?
}

# Waits for the peer's status; both must be 0.
end_peer() {
    within $((peer_linger + 5)) test -s "$dir/peer.status"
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
    within 120 test -s "$1" || { fail "rurida.exe wrote nothing to the line in 120 s"; return 1; }
}

# Waits up to 30 s for rurida.exe to end after Ctrl-C, and kills it if not.
ended_after_ctrl_c() {
    if ! within 30 eval '! kill -0 $exe_pid 2>/dev/null'; then
        fail "rurida.exe still runs 30 s after Ctrl-C"
        kill -KILL $exe_pid
    fi
    wait $exe_pid
    exe_status=$?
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
(cd "$dir/rx" && exec socat -t $peer_linger -T 120 TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr \
    SYSTEM:"rz -q; echo \$? >'$dir/peer.status'" 2>"$dir/socat.log") &
socat_pid=$!
if within 60 listening "$port"; then
    run_exe "$dir/tx" send --tcp 127.0.0.1:"$port" random.bin lines.txt && end_peer && same random.bin lines.txt
else
    fail "socat does not listen on $port after 60 s"
    kill "$socat_pid" 2>/dev/null
fi

# Ctrl-C (wine hands SIGINT to the console's handler) while the receiver
# waits for a sender: exit status 5, and the peer got the cancel sequence.
# The peer's cat ends once the closed line's last bytes are in its file.
begin "Ctrl-C cancels rurida.exe receive"
peer_on_com "$dir/tx" "timeout 300 cat >'$dir/peer.bytes'" && {
    (cd "$dir/rx" && exec wine "$exe" receive --line COM8 2>"$dir/exe.err") &
    exe_pid=$!
    started "$dir/peer.bytes" || kill -KILL $exe_pid
    kill -INT $exe_pid
    ended_after_ctrl_c
    within $((peer_linger + 5)) test -s "$dir/peer.status" || fail "the peer's cat did not end"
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
[ -d "$temp" ] || fail "no %TEMP% folder to look in: '$temp'"
before=$(ls "$temp" | grep '^rurida-' | sort)
peer_on_com "$dir/rx" "timeout 300 cat >'$dir/peer.bytes'" && {
    (cd "$dir/tx" && exec wine "$exe" send --line COM8 random.bin lines.txt 2>"$dir/exe.err") &
    exe_pid=$!
    started "$dir/peer.bytes" || kill -KILL $exe_pid
    kill -INT $exe_pid
    sleep 0.05
    kill -INT $exe_pid 2>/dev/null
    ended_after_ctrl_c
    kill "$socat_pid" 2>/dev/null
    wait "$socat_pid" 2>/dev/null
    [ "$exe_status" = 5 ] || fail "exit status $exe_status after Ctrl-C, not 5: $(cat "$dir/exe.err")"
    after=$(ls "$temp" | grep '^rurida-' | sort)
    [ "$after" = "$before" ] || fail "left in $temp: $after"
}

rm -f "$prefix/dosdevices/$com"
echo "$cases cases, $failures failed"
[ $failures -eq 0 ]
