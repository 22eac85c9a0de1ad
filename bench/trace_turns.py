#!/usr/bin/env python3
"""The turn per block of a stop-and-wait block transfer (XMODEM, YMODEM),
from a trace of bench_linesim --trace FILE (sender on the first end).

    python3 bench/trace_turns.py FILE [FILE...]

Each side's share of a turn, as the relay saw it: the sender's, from an ACK
handed to the sender's end to the next bytes taken from it (the pty's way in,
the sender's reaction and its block's way out); the receiver's, from the last
piece of a block handed to the receiver's end to its answer taken from it.
Medians, the 10th and 90th percentiles and the sums, in microseconds.
"""
import sys

from trace_records import records


def turns(path):
    sender, receiver = [], []
    ack_at = block_at = None
    for kind, direction, t, b in records(path):
        if kind == 1 and direction == 1 and b.endswith(b'\x06'):
            ack_at = t  # an ACK handed to the sender
        elif kind == 0 and direction == 0 and ack_at is not None:
            sender.append(t - ack_at)
            ack_at = None
        if kind == 1 and direction == 0:
            block_at = t  # a piece handed to the receiver
        elif kind == 0 and direction == 1 and block_at is not None:
            receiver.append(t - block_at)
            block_at = None
    return sender, receiver


def summary(values):
    if not values:
        return "none"
    v = sorted(values)
    n = len(v)
    return "n %d, median %.1f, p10 %.1f, p90 %.1f, sum %.0f" % (
        n, v[n // 2] / 1e3, v[n // 10] / 1e3, v[9 * n // 10] / 1e3, sum(v) / 1e3)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for path in sys.argv[1:]:
        sender, receiver = turns(path)
        print(path)
        print("  sender, ACK in to block out (us):   ", summary(sender))
        print("  receiver, block in to answer out (us):", summary(receiver))


if __name__ == "__main__":
    main()
