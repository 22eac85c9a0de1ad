#!/bin/sh
# Joins two ptys back to back with socat and makes them wine's COM5 and COM6.
# COM7 is a pty whose far side sends "last", reads three bytes and hangs up;
# a fresh one takes its place each time.
#   com_ptys.sh start|stop DIR WINEPREFIX
set -eu
action=$1 dir=$2 prefix=$3
case $action in
start)
    mkdir -p "$dir"
    rm -f "$dir/a" "$dir/b" "$dir/c"
    # Its own output goes to a file: ctest waits for every holder of a test's
    # output to let go.
    socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" </dev/null >"$dir/socat.log" 2>&1 &
    echo $! >"$dir/socat.pid"
    tries=0
    while [ ! -e "$dir/a" ] || [ ! -e "$dir/b" ]; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || { echo "socat made no ptys" >&2; exit 1; }
        sleep 0.05
    done
    # socat ends when a pty's last slave handle closes (its master reads
    # EIO), so a sleeper holds both slaves open, never reading.
    sleep 86400 <>"$dir/a" 3<>"$dir/b" >/dev/null 2>&1 &
    echo $! >"$dir/holder.pid"
    touch "$dir/hangup.run"
    (
        while [ -f "$dir/hangup.run" ]; do
            socat -t 0.05 pty,raw,echo=0,wait-slave,link="$dir/c" \
                SYSTEM:'printf last; head -c 3 >/dev/null' &
            echo $! >"$dir/hangup-socat.pid"
            wait $! || sleep 0.1
        done
    ) </dev/null >"$dir/hangup.log" 2>&1 &
    echo $! >"$dir/hangup-loop.pid"
    tries=0
    while [ ! -e "$dir/c" ]; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || { echo "socat made no hang-up pty" >&2; exit 1; }
        sleep 0.05
    done
    mkdir -p "$prefix/dosdevices"
    ln -sfn "$dir/a" "$prefix/dosdevices/com5"
    ln -sfn "$dir/b" "$prefix/dosdevices/com6"
    ln -sfn "$dir/c" "$prefix/dosdevices/com7"
    ;;
stop)
    rm -f "$dir/hangup.run"
    for pid in "$dir/hangup-loop.pid" "$dir/hangup-socat.pid" "$dir/holder.pid" "$dir/socat.pid"; do
        if [ -f "$pid" ]; then
            kill "$(cat "$pid")" 2>/dev/null || true
            rm -f "$pid"
        fi
    done
    rm -f "$prefix/dosdevices/com5" "$prefix/dosdevices/com6" "$prefix/dosdevices/com7"
    ;;
esac
