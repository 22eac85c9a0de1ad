#!/usr/bin/env python3
"""Where the line goes after each bit error of a ZMODEM run, from a trace of
bench_linesim --trace FILE (sender on the first end, receiver on the second).

    python3 bench/trace_errors.py FILE

For every ZRPOS the receiver sent: the damaged byte and the subpacket it was
in, how long after that subpacket's end the ZRPOS left the receiver (detect),
how many bytes the relay had taken beyond the damaged byte by then, how many
more it took from the sender before the resent ZDATA (stale data: what the
sender had queued where its purge does not reach), how long that resent ZDATA
took, and the line bytes lost in all (from the damaged subpacket's start to
the resent ZDATA). Positions are offsets in the sender's stream.
"""
import sys, bisect
from trace_records import records
def load(path):
    return list(records(path))
def stream(recs, kind, d):
    buf = bytearray(); offs = []; times = []
    for k, dd, t, b in recs:
        if k == kind and dd == d:
            offs.append(len(buf)); times.append(t); buf += b
    return bytes(buf), offs, times
def time_at(offs, times, o):
    i = bisect.bisect_right(offs, o) - 1
    return times[max(i, 0)]
def offset_at(offs, times, t):
    # bytes taken by time t
    i = bisect.bisect_right(times, t)
    return offs[i] if i < len(offs) else None
ZDLE = 0x18
def unesc(b, at, n):
    out = []
    while len(out) < n and at < len(b):
        c = b[at]; at += 1
        if c == ZDLE:
            c = b[at] ^ 0x40; at += 1
        out.append(c)
    return out, at
def main(path):
    recs = load(path)
    fin, fo, ft = stream(recs, 0, 0)
    fout, go, gt = stream(recs, 1, 0)
    rin, ro, rt = stream(recs, 0, 1)
    errs = [i for i in range(min(len(fin), len(fout))) if fin[i] != fout[i]]
    # ZDATA headers in the forward stream
    zd = []
    i = fin.find(b'*\x18C\x0a')
    while i >= 0:
        pos, _ = unesc(fin, i + 4, 4)
        if len(pos) == 4:
            zd.append((i, pos[0] | pos[1] << 8 | pos[2] << 16 | pos[3] << 24))
        i = fin.find(b'*\x18C\x0a', i + 1)
    # frame ends in forward stream
    ends = [i for i in range(len(fin) - 1) if fin[i] == ZDLE and fin[i+1] in (0x68, 0x69, 0x6a, 0x6b)]
    hdrs = []
    i = rin.find(b'**\x18B')
    while i >= 0:
        h = rin[i+4:i+14]
        try:
            typ = int(h[0:2], 16); p = [int(h[2+2*k:4+2*k], 16) for k in range(4)]
            hdrs.append((i, typ, p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24, time_at(ro, rt, i)))
        except ValueError:
            pass
        i = rin.find(b'**\x18B', i + 1)
    rpos = [h for h in hdrs if h[1] == 9]
    print(f"forward {len(fin)} bytes, {len(errs)} damaged bytes, {len(zd)} ZDATA, {len(rpos)} ZRPOS, "
          f"{sum(1 for h in hdrs if h[1]==3)} ZACK")
    tot = 0
    for (ri, typ, P, t_req) in rpos:
        # resumed ZDATA at P after the request
        zs = [z for z in zd if z[1] == P and time_at(fo, ft, z[0]) >= t_req]
        if not zs: print("no resume for", P); continue
        z = zs[0][0]; t_z = time_at(fo, ft, z)
        # error before: last damaged byte delivered before t_req
        e = [x for x in errs if time_at(go, gt, x) <= t_req]
        e = e[-1] if e else None
        # start of the damaged subpacket: last frame end before e
        k = bisect.bisect_left(ends, e) - 1 if e is not None else -1
        sp_start = ends[k] + 6 if k >= 0 else 0
        sp_end = ends[k+1] if k + 1 < len(ends) else None
        t_end = time_at(go, gt, sp_end) if sp_end is not None else None
        taken_at_req = offset_at(fo, ft, t_req)
        lost = z - sp_start
        tot += lost
        print(f"ZRPOS {P:7d} t={t_req/1e9:7.3f}  err@{e} sub[{sp_start},{sp_end}] len {sp_end - sp_start if sp_end else -1:5d} "
              f"detect {((t_req - t_end)/1e6 if t_end else -1):6.1f} ms  "
              f"err..taken@req {taken_at_req - e if e is not None else -1:5d}  stale after req {z - taken_at_req:5d}  "
              f"resume {(t_z - t_req)/1e6:6.1f} ms  lost {lost}")
    print("total lost", tot, "per ZRPOS", tot // max(1, len(rpos)))
if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
