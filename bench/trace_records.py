"""The records of a bench_linesim --trace FILE: kind (0 taken from an end as
it was written, 1 handed to an end as the line delivered it), direction (0
sender to receiver), time in ns since the start, the bytes."""
import struct


def records(path):
    with open(path, 'rb') as f:
        data = f.read()
    at = 0
    while at + 14 <= len(data):
        kind, direction, n, t = struct.unpack_from('<BBIq', data, at)
        at += 14
        yield kind, direction, t, data[at:at + n]
        at += n
