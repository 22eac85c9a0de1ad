#!/usr/bin/env python3
"""Side-by-side transfer benchmark: rurida and lrzsz over simulated lines.

Every (link, protocol, pair) cell is run N times through bench_linesim; each run
records wall time, each side's CPU time and peak RSS, the line's injected
errors, and whether the received file is identical to the one sent. A run whose
file is damaged or missing, or whose side fails, is a failure and gives no
figures. The table shows the minimum and the median of the good runs.

    python3 bench/run.py --make                # build, then the whole matrix, 3 runs each
    python3 bench/run.py --quick               # small files, one run: a smoke test
    python3 bench/run.py --links b,c --jobs 4  # a piece; --report joins pieces
    python3 bench/run.py --report build/bench/results/*.json
"""

import argparse
import csv
import datetime
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20

# Links: line parameters, the ends the programs get, and the file size of the
# full run and of --quick. The programs sit on socketpairs: lrzsz ends with
# "write; tcdrain; tcflush" and flushes its input after each ACK, and on a pty
# (where tcdrain returns at once) that throws away its last ACK or "OO" and the
# start of the next block, so runs hang or stall for seconds and measure the
# pty instead of the tools. Link p is (a) on pty pairs, to show exactly that.
# Paced links get 4 KiB socket buffers, about a UART driver's queue, so that
# no sender runs far ahead of the line.
LINKS = {
    "a": {"what": "full speed", "rate": 0, "latency": 0, "ber": 0, "end": "socket", "sockbuf": 0,
          "size": 16 * MIB, "quick": 1 * MIB},
    "b": {"what": "11520 B/s", "rate": 11520, "latency": 0, "ber": 0, "end": "socket", "sockbuf": 4096,
          "size": 256 * 1024, "quick": 16 * 1024},
    "c": {"what": "11520 B/s + 100 ms", "rate": 11520, "latency": 100, "ber": 0, "end": "socket",
          "sockbuf": 4096, "size": 256 * 1024, "quick": 16 * 1024},
    "d": {"what": "11520 B/s + BER 1e-5", "rate": 11520, "latency": 0, "ber": 1e-5, "end": "socket",
          "sockbuf": 4096, "size": 256 * 1024, "quick": 16 * 1024},
    "p": {"what": "full speed, pty pairs", "rate": 0, "latency": 0, "ber": 0, "end": "pty", "sockbuf": 0,
          "size": 16 * MIB, "quick": 1 * MIB},
}

PROTOCOLS = ["zmodem", "ymodem", "xmodem-1k", "xmodem-crc"]

# lrzsz per protocol: sender argv (file appended), receiver argv, and whether
# the receiver takes a directory (its working directory) or an output file.
# Both XMODEM rows ask for CRC-16 ("rx -c"), as the rurida receiver does.
LRZSZ = {
    "zmodem": (["sz", "-q"], ["rz", "-q"], "dir"),
    "ymodem": (["sb", "-k", "-q"], ["rb", "-q"], "dir"),
    "xmodem-1k": (["sx", "-k", "-q"], ["rx", "-c", "-q"], "file"),
    "xmodem-crc": (["sx", "-q"], ["rx", "-c", "-q"], "file"),
}
BLOCK = {"zmodem": 0, "ymodem": 0, "xmodem-1k": 1024, "xmodem-crc": 128}

# Pairs in table order: the reference first.
PAIRS = ["ref", "rurida", "rurida>lrzsz", "lrzsz>rurida"]
PUMP = "pump"


def pair_label(pair, protocol):
    s, r = (LRZSZ[protocol][0][0], LRZSZ[protocol][1][0]) if protocol in LRZSZ else ("cat", "head")
    return {
        "ref": f"{s}>{r}",
        "rurida": "rurida>rurida",
        "rurida>lrzsz": f"rurida>{r}",
        "lrzsz>rurida": f"{s}>rurida",
        PUMP: "cat>head (dumb pump)",
    }[pair]


def commands(pair, protocol, rurida, src, dest_dir):
    """(sender argv, receiver argv, receiver cwd, path of the received file)."""
    name = os.path.basename(src)
    if pair == PUMP:
        out = os.path.join(dest_dir, name)
        size = os.path.getsize(src)
        return ["cat", src], ["sh", "-c", f"exec head -c {size} > '{out}'"], dest_dir, out
    l_send, l_recv, kind = LRZSZ[protocol]
    out = os.path.join(dest_dir, name)
    r_send = [rurida, "send", "-q", "-p", protocol, src]
    r_recv = [rurida, "receive", "-q", "-p", protocol, out if kind == "file" else dest_dir]
    # rx refuses a path with directories in it ("Security Violation"): it gets
    # the bare name and runs in the directory.
    l_recv = l_recv + ([name] if kind == "file" else [])
    send = l_send + [src] if pair in ("ref", "lrzsz>rurida") else r_send
    recv = l_recv if pair in ("ref", "rurida>lrzsz") else r_recv
    return send, recv, dest_dir, out


def intact(src, out, block):
    """'ok', 'ok (padded)', or what is wrong with the received file."""
    if not os.path.exists(out):
        return "missing"
    with open(src, "rb") as f:
        want = f.read()
    with open(out, "rb") as f:
        got = f.read()
    if got == want:
        return "ok"
    # XMODEM carries no length: the last block's fill may follow the data.
    if block and got.startswith(want):
        tail = got[len(want):]
        if len(tail) < block and (tail.strip(b"\x00") == b"" or tail.strip(b"\x1a") == b""):
            return "ok (padded)"
        return f"damaged ({len(tail)} extra bytes)"
    if len(got) != len(want):
        return f"damaged (length {len(got)}, want {len(want)})"
    diff = sum(1 for a, b in zip(got, want) if a != b)
    return f"damaged ({diff} bytes differ)"


def run_one(args, link_name, protocol, pair, run, src, work, start=("--send-first", "200")):
    link = LINKS[link_name]
    size = os.path.getsize(src)
    dest = tempfile.mkdtemp(prefix=f"{link_name}-{protocol}-{pair.replace('>', '_')}-{run}-", dir=work)
    send, recv, cwd, out = commands(pair, protocol, args.rurida, src, dest)
    # Generous: a hang must end, a slow tool must not. The worst case is one
    # 128-byte block per round trip; at full speed, 0.5 MB/s.
    expected = size / link["rate"] if link["rate"] else size / 0.5e6
    expected += size / 128 * 2 * link["latency"] / 1000
    timeout = args.timeout or max(60.0, 3 * expected + 30)
    seed = 1000 * (ord(link_name) - ord("a") + 1) + run  # same errors for every pair in one run slot
    logs = (os.path.join(work, os.path.basename(dest) + ".send.log"),
            os.path.join(work, os.path.basename(dest) + ".recv.log"))
    cmd = [args.linesim, "--json", "--rate", str(link["rate"]), "--latency", str(link["latency"]),
           "--ber", str(link["ber"]), "--seed", str(seed), "--timeout", str(timeout),
           "--send-end", link["end"], "--recv-end", link["end"], "--sockbuf", str(link["sockbuf"]),
           # The sender first by default, the usual order (bench/startup.py
           # chooses others).
           *start,
           "--send-dir", cwd, "--recv-dir", cwd, "--send-log", logs[0], "--recv-log", logs[1],
           "--"] + send + ["::"] + recv
    proc = subprocess.run(cmd, capture_output=True, text=True)
    rec = {"link": link_name, "protocol": protocol if pair != PUMP else "-", "pair": pair,
           "label": pair_label(pair, protocol), "run": run, "size": size, "rate": link["rate"],
           "seed": seed, "command": " ".join(send) + " :: " + " ".join(recv)}
    try:
        sim = json.loads(proc.stdout)
    except ValueError:
        rec.update(status=f"simulator failed: {proc.stderr.strip()[:200]}", ok=False)
        return rec
    check = intact(src, out, BLOCK.get(protocol, 0) if pair != PUMP else 0)
    status = "ok"
    if sim["timed_out"]:
        status = "timed out"
    elif sim["send"]["killed"] or sim["recv"]["killed"]:
        status = "hung after the other side ended"
    elif sim["send"]["exit"] != 0 or sim["recv"]["exit"] != 0:
        status = f"exit {sim['send']['exit']}/{sim['recv']['exit']}"
    if not check.startswith("ok"):
        status = check if status == "ok" else f"{status}, {check}"
    mib = size / MIB
    rec.update(
        ok=status == "ok", status=status, file=check, wall_s=sim["wall_s"],
        mb_s=size / sim["wall_s"] / 1e6,
        efficiency=(size / (sim["wall_s"] * link["rate"])) if link["rate"] else None,
        send_cpu_s=sim["send"]["user_s"] + sim["send"]["sys_s"],
        recv_cpu_s=sim["recv"]["user_s"] + sim["recv"]["sys_s"],
        send_cpu_per_mib=(sim["send"]["user_s"] + sim["send"]["sys_s"]) / mib,
        recv_cpu_per_mib=(sim["recv"]["user_s"] + sim["recv"]["sys_s"]) / mib,
        send_rss_kib=sim["send"]["maxrss_kib"], recv_rss_kib=sim["recv"]["maxrss_kib"],
        bit_errors=sim["to_recv"]["bit_errors"] + sim["to_send"]["bit_errors"],
        drops=sim["to_recv"]["drops"] + sim["to_send"]["drops"],
        line_bytes=sim["to_recv"]["bytes_in"], relay_cpu_s=sim["relay"]["user_s"] + sim["relay"]["sys_s"],
        send_exit=sim["send"]["exit"], recv_exit=sim["recv"]["exit"])
    if rec["ok"] and not args.keep:
        shutil.rmtree(dest, ignore_errors=True)
        for log in logs:
            os.unlink(log)
    else:
        rec["logs"] = list(logs)
        rec["received"] = out
    return rec


def make_file(path, size, seed):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    data = random.Random(seed).randbytes(size)
    with open(path, "wb") as f:
        f.write(data)


def cells(args):
    out = []
    for link in args.links:
        if args.pump and LINKS[link]["ber"] == 0:
            out.append((link, "-", PUMP))
        for protocol in args.protocols:
            for pair in args.pairs:
                out.append((link, protocol, pair))
    return out


def measure(args):
    work = args.work or tempfile.mkdtemp(prefix="rurida-bench-")
    os.makedirs(work, exist_ok=True)
    have_rurida = os.access(args.rurida, os.X_OK)
    records = []
    jobs = []
    for link, protocol, pair in cells(args):
        size = LINKS[link]["quick" if args.quick else "size"]
        src = os.path.join(work, f"random-{size}.bin")
        make_file(src, size, size)
        for run in range(1, args.runs + 1):
            jobs.append((link, protocol, pair, run, src))

    def one(job):
        link, protocol, pair, run, src = job
        if pair not in ("ref", PUMP) and not have_rurida:
            return {"link": link, "protocol": protocol, "pair": pair, "label": pair_label(pair, protocol),
                    "run": run, "size": os.path.getsize(src), "rate": LINKS[link]["rate"], "ok": False,
                    "status": f"not run: no rurida at {args.rurida}"}
        rec = run_one(args, link, protocol, pair, run, src, work)
        if not args.quiet:
            fig = f"{rec['wall_s']:.2f} s" if "wall_s" in rec else ""
            print(f"  [{link}] {rec['label']:<22} {protocol:<10} run {run}: {rec['status']} {fig}", flush=True)
        return rec

    # Full-speed runs are CPU-bound: one at a time. Paced runs mostly sleep on
    # the line, so several may share the machine.
    fast = [j for j in jobs if LINKS[j[0]]["rate"] == 0]
    # Longest first (128-byte blocks on the latent line), so the pool ends together.
    paced = sorted((j for j in jobs if LINKS[j[0]]["rate"] != 0),
                   key=lambda j: -(LINKS[j[0]]["latency"] * (8 if j[1] == "xmodem-crc" else 1)))
    records += [one(j) for j in fast]
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        records += list(pool.map(one, paced))
    if not args.keep and all(r.get("ok") for r in records) and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return records


def med(values):
    return statistics.median(values) if values else None


def summarise(records):
    """One row per (link, protocol, pair), in the matrix order."""
    groups = {}
    for r in records:
        groups.setdefault((r["link"], r["protocol"], r["pair"]), []).append(r)
    order = {p: i for i, p in enumerate([PUMP] + PAIRS)}
    prot_order = {p: i for i, p in enumerate(["-"] + PROTOCOLS)}
    rows = []
    for key in sorted(groups, key=lambda k: (k[0], prot_order.get(k[1], 99), order.get(k[2], 99))):
        runs = groups[key]
        good = [r for r in runs if r.get("ok")]
        row = {"link": key[0], "protocol": key[1], "pair": key[2], "label": runs[0]["label"],
               "size": runs[0]["size"], "runs": len(runs), "good": len(good),
               "failures": sorted({r["status"] for r in runs if not r.get("ok")})}
        if good:
            walls = [r["wall_s"] for r in good]
            row.update(wall_min=min(walls), wall_med=med(walls),
                       mb_s_best=runs[0]["size"] / min(walls) / 1e6, mb_s_med=runs[0]["size"] / med(walls) / 1e6)
            if runs[0]["rate"]:
                row.update(eff_best=runs[0]["size"] / (min(walls) * runs[0]["rate"]),
                           eff_med=runs[0]["size"] / (med(walls) * runs[0]["rate"]))
            for f in ("send_cpu_per_mib", "recv_cpu_per_mib", "send_rss_kib", "recv_rss_kib", "bit_errors"):
                vals = [r[f] for r in good]
                row[f + "_min"] = min(vals)
                row[f + "_med"] = med(vals)
        rows.append(row)
    return rows


def fmt_pair(a, b, style):
    if a is None:
        return "-"
    return f"{format(a, style)} / {format(b, style)}"


def table(rows):
    head = ["link", "protocol", "pair", "ok", "wall s (min/med)", "MB/s (best/med)", "eff % (best/med)",
            "send CPU s/MiB", "recv CPU s/MiB", "send RSS KiB", "recv RSS KiB", "bit errors"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        ok = f"{r['good']}/{r['runs']}"
        if r["good"] == 0:
            cells = [r["link"], r["protocol"], r["label"], ok, "FAILED: " + "; ".join(r["failures"])] + [""] * 7
        else:
            eff = fmt_pair(r.get("eff_best") and 100 * r["eff_best"], r.get("eff_med") and 100 * r["eff_med"], ".1f")
            cells = [r["link"], r["protocol"], r["label"], ok,
                     fmt_pair(r["wall_min"], r["wall_med"], ".2f"), fmt_pair(r["mb_s_best"], r["mb_s_med"], ".3g"),
                     eff if r.get("eff_best") else "-",
                     fmt_pair(r["send_cpu_per_mib_min"], r["send_cpu_per_mib_med"], ".3g"),
                     fmt_pair(r["recv_cpu_per_mib_min"], r["recv_cpu_per_mib_med"], ".3g"),
                     fmt_pair(r["send_rss_kib_min"], r["send_rss_kib_med"], ".0f"),
                     fmt_pair(r["recv_rss_kib_min"], r["recv_rss_kib_med"], ".0f"),
                     fmt_pair(r["bit_errors_min"], r["bit_errors_med"], ".0f") if r["bit_errors_med"] else "0"]
            if r["failures"]:
                cells[3] += " (" + "; ".join(r["failures"]) + ")"
        lines.append("| " + " | ".join(str(c) for c in cells) + " |")
    return "\n".join(lines)


def targets(rows):
    """The speed goals as ratios within this run, from the medians."""
    by = {(r["link"], r["protocol"], r["pair"]): r for r in rows}
    out = []

    def get(link, protocol, pair, field):
        r = by.get((link, protocol, pair))
        return r.get(field) if r and r["good"] == r["runs"] else None

    def check(what, value, limit, higher=True, unit=""):
        if value is None:
            out.append(f"- {what}: no figure (rows missing or failed)")
            return
        met = value >= limit if higher else value <= limit
        out.append(f"- {what}: {value:.3g}{unit} (goal {'>=' if higher else '<='} {limit:.3g}{unit}) "
                   f"{'met' if met else 'NOT met'}")

    def ratio(a, b):
        return a / b if a is not None and b else None

    pump = get("a", "-", PUMP, "mb_s_med")
    z = {p: get("a", "zmodem", p, "mb_s_med") for p in PAIRS}
    check("(a) ZMODEM rurida>rurida / dumb pump, throughput", ratio(z["rurida"], pump), 0.95)
    check("(a) ZMODEM rurida>rurida / sz>rz, throughput", ratio(z["rurida"], z["ref"]), 1.0)
    for side in ("send", "recv"):
        check(f"(a) ZMODEM CPU per MiB, {side} side, rurida / lrzsz",
              ratio(get("a", "zmodem", "rurida", f"{side}_cpu_per_mib_med"),
                    get("a", "zmodem", "ref", f"{side}_cpu_per_mib_med")), 0.7, higher=False)
    for pair in ("rurida>lrzsz", "lrzsz>rurida"):
        check(f"(a) ZMODEM {pair_label(pair, 'zmodem')} / sz>rz, throughput", ratio(z[pair], z["ref"]), 1.0)
    for protocol in ("ymodem", "xmodem-1k"):
        check(f"(a) {protocol} rurida>rurida / {pair_label('ref', protocol)}, throughput",
              ratio(get("a", protocol, "rurida", "mb_s_med"), get("a", protocol, "ref", "mb_s_med")), 1.5)
    eff = lambda link, protocol, pair: get(link, protocol, pair, "eff_med")
    check("(b) ZMODEM rurida>rurida efficiency", eff("b", "zmodem", "rurida"), 0.967)
    check("(b) ZMODEM rurida>rurida / sz>rz efficiency", ratio(eff("b", "zmodem", "rurida"), eff("b", "zmodem", "ref")), 1.0)
    check("(b) XMODEM-1K rurida>rurida efficiency", eff("b", "xmodem-1k", "rurida"), 0.97)
    check("(b) YMODEM rurida>rurida efficiency", eff("b", "ymodem", "rurida"), 0.95)
    check("(c) ZMODEM rurida>rurida efficiency", eff("c", "zmodem", "rurida"), 0.95)
    check("(d) ZMODEM rurida>rurida goodput", eff("d", "zmodem", "rurida"), 0.85)
    r = by.get(("b", "zmodem", "rurida"))
    if r and r["good"]:
        for side in ("send", "recv"):
            share = r[f"{side}_cpu_per_mib_med"] * (r["size"] / MIB) / r["wall_med"]
            check(f"(b) ZMODEM rurida {side} side, share of one core", share * 100, 2.0, higher=False, unit="%")
    else:
        check("(b) ZMODEM rurida CPU share", None, 0)
    rss = max((x for x in (get("a", "zmodem", "rurida", "send_rss_kib_med"),
                           get("a", "zmodem", "rurida", "recv_rss_kib_med")) if x is not None), default=None)
    check("(a) ZMODEM peak RSS, rurida (larger side) / rz", ratio(rss, get("a", "zmodem", "ref", "recv_rss_kib_med")),
          1.0, higher=False)
    return "\n".join(out)


def write_outputs(out_dir, stamp, records, rows, meta):
    os.makedirs(out_dir, exist_ok=True)
    base = os.path.join(out_dir, f"bench-{stamp}")
    with open(base + ".json", "w") as f:
        json.dump({"meta": meta, "records": records, "rows": rows}, f, indent=1)
    fields = ["link", "protocol", "pair", "label", "run", "size", "ok", "status", "wall_s", "mb_s", "efficiency",
              "send_cpu_s", "recv_cpu_s", "send_cpu_per_mib", "recv_cpu_per_mib", "send_rss_kib", "recv_rss_kib",
              "bit_errors", "drops", "line_bytes", "relay_cpu_s", "seed", "command"]
    with open(base + ".csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
        w.writeheader()
        for r in records:
            w.writerow(r)
    with open(base + ".md", "w") as f:
        f.write(f"{meta['date']}, {meta['cores']} cores, {meta['runs']} runs per row\n\n" + table(rows) + "\n")
        f.write("\nGoals, as ratios within this run (medians):\n\n" + targets(rows) + "\n")
    return base


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"), help="build directory (Release)")
    ap.add_argument("--links", default="a,b,c,d", help="a, b, c, d, and p: (a) on pty pairs")
    ap.add_argument("--protocols", default=",".join(PROTOCOLS))
    ap.add_argument("--pairs", default=",".join(PAIRS), help="ref, rurida, rurida>lrzsz, lrzsz>rurida")
    ap.add_argument("--no-pump", dest="pump", action="store_false", help="leave out the dumb byte pump rows")
    ap.add_argument("--make", action="store_true", help="configure and build the programs first (Release)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4, help="paced runs at once (full-speed runs are always serial)")
    ap.add_argument("--quick", action="store_true", help="small files and one run")
    ap.add_argument("--timeout", type=float, default=0, help="seconds per run (default: from the link)")
    ap.add_argument("--out", default=None, help="directory for CSV/JSON/markdown (default BUILD/results)")
    ap.add_argument("--work", default=None, help="scratch directory (default: a fresh one in /tmp)")
    ap.add_argument("--keep", action="store_true", help="keep received files and logs")
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--report", nargs="+", help="join the records of earlier JSON outputs into one table")
    args = ap.parse_args()
    # The simulator starts the programs in their own directories.
    args.build = os.path.abspath(args.build)
    args.linesim = os.path.join(args.build, "bench_linesim")
    args.rurida = os.path.join(args.build, "rurida")
    out_dir = args.out or os.path.join(args.build, "results")
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    meta = {"date": datetime.date.today().isoformat(), "cores": os.cpu_count(), "host": os.uname().nodename}

    if args.report:
        records = []
        for path in args.report:
            with open(path) as f:
                records += json.load(f)["records"]
        meta["runs"] = max(r["run"] for r in records)
        rows = summarise(records)
        base = write_outputs(out_dir, stamp + "-joined", records, rows, meta)
        print(table(rows))
        print("\n" + targets(rows))
        print(f"\nwritten: {base}.csv .json .md")
        return 0

    if args.quick:
        args.runs = 1
    args.links = [x for x in args.links.split(",") if x]
    args.protocols = [x for x in args.protocols.split(",") if x]
    args.pairs = [x for x in args.pairs.split(",") if x]
    for bad in [x for x in args.links if x not in LINKS] + [x for x in args.protocols if x not in PROTOCOLS] + \
            [x for x in args.pairs if x not in PAIRS]:
        ap.error(f"unknown link, protocol or pair: {bad}")
    if args.make:
        for cmd in (["cmake", "-S", ROOT, "-B", args.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                    ["cmake", "--build", args.build, "-j8", "--target", "bench_linesim", "bench_micro", "rurida"]):
            if subprocess.run(cmd, stdout=subprocess.DEVNULL).returncode != 0:
                ap.error("build failed: " + " ".join(cmd))
    if not os.access(args.linesim, os.X_OK):
        ap.error(f"no {args.linesim}: build it with cmake --build {args.build} --target bench_linesim")
    for tool in ("sz", "rz", "sb", "rb", "sx", "rx"):
        if shutil.which(tool) is None:
            ap.error(f"{tool} not found (Debian package lrzsz)")
    meta["runs"] = args.runs
    meta["quick"] = args.quick
    t0 = time.time()
    records = measure(args)
    rows = summarise(records)
    base = write_outputs(out_dir, stamp, records, rows, meta)
    print(f"\n{meta['date']}, {meta['cores']} cores, {args.runs} run(s) per row, {time.time() - t0:.0f} s\n")
    print(table(rows))
    print("\n" + targets(rows))
    print(f"\nwritten: {base}.csv .json .md")
    return 0 if all(r["good"] == r["runs"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
