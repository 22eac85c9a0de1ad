#!/usr/bin/env python3
"""Start-up races: back-to-back rurida>rurida runs on pty pairs.

A sender that loses the receiver's first answer at the start (a "C" thrown
away with its input, a ZRPOS purged before a repeated ZFILE) waits for the
receiver's next try: a run then takes a fixed stall longer than the others.
This runs the same transfer many times in a row, with both programs started
at the same moment (or one of them first), and reports how far the slowest
run falls behind the median.

    python3 bench/startup.py                        # 20 runs each of ZMODEM 16 MiB, YMODEM 4 MiB
    python3 bench/startup.py --start recv-first:300 # the receiver asks before the sender starts
    python3 bench/startup.py --rurida OTHER/rurida  # another build of the command (before/after)
    python3 bench/startup.py --pair 'rurida>lrzsz' --link a --runs 5   # against rz/rb, on socketpairs

Goal: no run slower than 0.8 times the median throughput (its wall time at
most 1.25 times the median's). Exit status 0 only when every run succeeded
and the goal is met for every protocol.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as bench  # noqa: E402  (the pty runs and file checks of run.py)

MIB = 1 << 20
GOAL = 0.8


def start_args(order):
    """'same', 'send-first:MS' or 'recv-first:MS' as bench_linesim options."""
    if order == "same":
        return ()
    kind, _, ms = order.partition(":")
    if kind not in ("send-first", "recv-first") or not ms.isdigit():
        raise argparse.ArgumentTypeError(f"bad --start {order!r}")
    return (f"--{kind}", ms)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(bench.ROOT, "build", "bench"), help="build directory (Release)")
    ap.add_argument("--rurida", default=None, help="the rurida to run (default BUILD/rurida)")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--protocols", default="zmodem,ymodem")
    ap.add_argument("--zmodem-mib", type=float, default=16)
    ap.add_argument("--ymodem-mib", type=float, default=4)
    ap.add_argument("--start", default="same", help="same (default), send-first:MS or recv-first:MS")
    ap.add_argument("--pair", default="rurida", choices=bench.PAIRS,
                    help="rurida (default), rurida>lrzsz or lrzsz>rurida: the start against the classic tools")
    ap.add_argument("--link", default="p", choices=("p", "a"),
                    help="p: rurida on ptys, lrzsz on socketpairs (default); a: socketpairs for both")
    ap.add_argument("--keep", action="store_true", help="keep received files and logs of every run")
    args = ap.parse_args()
    start = start_args(args.start)
    args.build = os.path.abspath(args.build)
    args.linesim = os.path.join(args.build, "bench_linesim")
    args.rurida = os.path.abspath(args.rurida or os.path.join(args.build, "rurida"))
    args.timeout = 0
    for prog in (args.linesim, args.rurida):
        if not os.access(prog, os.X_OK):
            ap.error(f"no {prog}: cmake --build {args.build} --target bench_linesim rurida")

    work = tempfile.mkdtemp(prefix="rurida-startup-")
    all_met = True
    print(f"rurida: {args.rurida}; pair {args.pair}; start: {args.start}; {args.runs} runs each, "
          f"{'pty pairs' if args.link == 'p' else 'socketpairs'}, full speed")
    for protocol in [p for p in args.protocols.split(",") if p]:
        size = int((args.zmodem_mib if protocol == "zmodem" else args.ymodem_mib) * MIB)
        src = os.path.join(work, f"random-{size}.bin")
        bench.make_file(src, size, size)
        walls, failures = [], []
        for n in range(1, args.runs + 1):
            rec = bench.run_one(args, args.link, protocol, args.pair, n, src, work, start)
            if rec.get("ok"):
                walls.append(rec["wall_s"])
            else:
                failures.append(f"run {n}: {rec['status']}")
            print(f"  {protocol} run {n:2}: {rec['status']:<8} {rec.get('wall_s', float('nan')):7.3f} s", flush=True)
        if not walls:
            print(f"{protocol}: every run failed")
            all_met = False
            continue
        median = statistics.median(walls)
        slowest = max(walls)
        ratio = median / slowest  # the slowest run's throughput against the median's
        met = ratio >= GOAL and not failures
        all_met &= met
        print(f"{protocol} {size / MIB:g} MiB: {len(walls)}/{args.runs} ok; wall s min {min(walls):.3f}, "
              f"median {median:.3f}, max {slowest:.3f}; MB/s median {size / median / 1e6:.1f}, "
              f"slowest {size / slowest / 1e6:.1f}; slowest/median {ratio:.2f} "
              f"(goal >= {GOAL}) {'met' if met else 'NOT met'}; "
              f"runs over 1.25x the median wall time: {sum(w > median / GOAL for w in walls)}")
        for f in failures:
            print(f"  failed {f}")
    if all_met and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"files and logs: {work}")
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
