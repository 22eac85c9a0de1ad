#!/usr/bin/python3
"""Goodput against bit error rate, from the JSON of `bench/run.py --ber-sweep`.

    /usr/bin/python3 bench/plot_ber.py [--out bench/ber-goodput.png] RESULTS.json...

Goodput is the file's bytes over the line's capacity for the run's wall time
(11520 B/s: 1.0 would be every byte of the line carrying file data). A point
is the median of the good runs (seeds) at that rate, the bar their range; a
run that failed (file missing or damaged, a side failed, timed out) gives no
goodput and is counted on the plot. Needs no display (Agg).
"""

import argparse
import json
import os
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

NAMES = {"zmodem": "ZMODEM", "ymodem": "YMODEM-1K", "xmodem-1k": "XMODEM-1K"}
COLOURS = {"zmodem": "tab:blue", "ymodem": "tab:green", "xmodem-1k": "tab:red"}
CLASSIC = {"zmodem": "sz>rz", "ymodem": "sb>rb", "xmodem-1k": "sx>rx"}


def load(paths):
    records, meta = [], {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        records += [r for r in data["records"] if r.get("ber") is not None]
        meta = data.get("meta", meta)
    return records, meta


def series(records):
    """{(protocol, pair): {ber: ([goodput of good runs], failed runs)}}"""
    out = {}
    for r in records:
        if r["pair"] not in ("ref", "rurida") or r["protocol"] not in NAMES:
            continue
        point = out.setdefault((r["protocol"], r["pair"]), {}).setdefault(r["ber"], ([], [0]))
        if r.get("ok"):
            point[0].append(r["efficiency"])
        else:
            point[1][0] += 1
    return out


def draw(records, meta, png):
    data = series(records)
    if not data:
        raise SystemExit("plot_ber: no sweep records (run bench/run.py --ber-sweep)")
    bers = sorted({b for s in data.values() for b in s})
    x_of = {b: i for i, b in enumerate(bers)}
    fig, ax = plt.subplots(figsize=(8, 5), dpi=110)
    # Side by side within a rate, so the bars do not hide each other.
    offsets = {(p, k): (i - 2.5) * 0.06 for i, (p, k) in
               enumerate((p, k) for p in NAMES for k in ("rurida", "ref"))}
    failed_any = False
    ordered = sorted(data.items(), key=lambda kv: (list(NAMES).index(kv[0][0]), kv[0][1] != "rurida"))
    for n, ((protocol, pair), points) in enumerate(ordered):
        # Failed runs: in a strip below zero, one row per series.
        fail_y = -0.025 - 0.022 * n
        xs, ys, lo, hi, fails = [], [], [], [], []
        for ber in sorted(points):
            good, failed = points[ber]
            x = x_of[ber] + offsets[(protocol, pair)]
            if failed[0]:
                fails.append((x, failed[0], len(good) + failed[0]))
            if not good:
                continue
            m = statistics.median(good)
            xs.append(x)
            ys.append(m)
            lo.append(m - min(good))
            hi.append(max(good) - m)
        label = f"{NAMES[protocol]}, {'rurida' if pair == 'rurida' else CLASSIC[protocol]}"
        style = dict(color=COLOURS[protocol], linestyle="-" if pair == "rurida" else "--",
                     marker="o" if pair == "rurida" else "s", markersize=5,
                     markerfacecolor=COLOURS[protocol] if pair == "rurida" else "white", capsize=3, linewidth=1.6)
        ax.errorbar(xs, ys, yerr=[lo, hi], label=label, **style)
        for x, failed, total in fails:
            failed_any = True
            ax.plot([x], [fail_y], marker="x", color=COLOURS[protocol], markersize=6, mew=1.8,
                    linestyle="none")
            ax.annotate(f"{failed}/{total}", (x, fail_y), textcoords="offset points", xytext=(5, -3),
                        ha="left", fontsize=7, color=COLOURS[protocol])
    ax.set_xticks(range(len(bers)), ["0" if b == 0 else f"{b:g}" for b in bers])
    ax.set_xlabel("bit error rate (each direction)")
    ax.set_ylabel("goodput (file bytes / line capacity)")
    if failed_any:
        ax.axhspan(-0.16, 0, color="0.93", zorder=0)
        ax.text(-0.45, -0.08, "failed\nruns", fontsize=7, color="0.3", va="center")
        ax.set_ylim(-0.16, 1.02)
    else:
        ax.set_ylim(0, 1.02)
    ax.set_yticks([t / 10 for t in range(0, 11, 2)])
    ax.grid(True, axis="y", alpha=0.3)
    sizes = sorted({r["size"] for r in records})
    runs = max((r["run"] for r in records), default=0)
    end = sorted({r.get("end", "socket") for r in records})
    title = (f"Goodput against bit error rate: 11520 B/s, {'/'.join(f'{s // 1024} KiB' for s in sizes)} file, "
             f"{runs} seed{'s' if runs != 1 else ''}, {'/'.join('socketpair' if e == 'socket' else e for e in end)}")
    ax.set_title(title, fontsize=10)
    note = "point: median of the good runs (seeds), bar: their range"
    if failed_any:
        note += "; x: runs that failed (failed/runs), no goodput"
    fig.text(0.99, 0.01, f"{meta.get('date', '')}  {note}", ha="right", va="bottom", fontsize=7, color="0.4")
    ax.legend(fontsize=8, ncol=2, loc="upper right")
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    fig.savefig(png)
    print(f"written: {png}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "ber-goodput.png"))
    ap.add_argument("results", nargs="+", help="JSON outputs of bench/run.py --ber-sweep")
    args = ap.parse_args()
    records, meta = load(args.results)
    draw(records, meta, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
