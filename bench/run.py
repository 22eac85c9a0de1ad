#!/usr/bin/env python3
"""Side-by-side transfer benchmark: rurida and lrzsz over simulated lines.

Every (link, protocol, pair) cell is run N times through bench_linesim; each run
records wall time, each side's CPU time, peak RSS and context switches (its
wake-ups), the line's injected errors, and whether the received file is
identical to the one sent. A run whose file is damaged or missing, or whose
side fails, is a failure and gives no figures. The table shows the minimum and
the median of the good runs.

    python3 bench/run.py --make                # build, then the whole matrix, 3 runs each
    python3 bench/run.py --quick               # small files, one run: a smoke test
    python3 bench/run.py --goals --compare /tmp/old/build/bench   # the goals table, before and after
    python3 bench/run.py --ber-sweep           # goodput against bit error rate, then bench/ber-goodput.png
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
    # The goals rows, on pty pairs ("classic_end" is where lrzsz sits;
    # --classic-end moves it). On a pty `sz` loses its closing "OO" to its
    # own flush in most runs and `rz` then waits 30 s for it (see lost_oo).
    # `sb`>`rb` there hangs at the end in most runs and `rb` and `rx` lose
    # the start of blocks and stall, so the classic block pairs sit on
    # socketpairs. A ZMODEM side still running 3 s after the other ended has
    # hung (the block receivers' fixed waits take longer). The block
    # protocols with 4 MiB.
    "p": {"what": "full speed, pty pairs", "rate": 0, "latency": 0, "ber": 0, "end": "pty",
          "classic_end": {"zmodem": "pty", "*": "socket"}, "sockbuf": 0, "zmodem_linger": 3,
          "size": 16 * MIB, "quick": 1 * MIB, "block_size": 4 * MIB, "block_quick": 256 * 1024},
    "s": {"what": "11520 B/s, pty pairs", "rate": 11520, "latency": 0, "ber": 0, "end": "pty",
          "classic_end": "pty", "sockbuf": 4096, "zmodem_linger": 3, "size": 256 * 1024, "quick": 16 * 1024},
    "e": {"what": "11520 B/s + BER 1e-5, pty pairs", "rate": 11520, "latency": 0, "ber": 1e-5, "end": "pty",
          "classic_end": "pty", "sockbuf": 4096, "zmodem_linger": 3, "size": 256 * 1024, "quick": 16 * 1024},
}

# The goals table's rows: (link, protocol, pairs, runs). Six runs of (e) are
# six seeds.
GOAL_CELLS = [
    ("p", "zmodem", ["ref", "rurida", "rurida>lrzsz", "lrzsz>rurida"], 7),
    ("p", "ymodem", ["ref", "rurida"], 7),
    ("p", "xmodem-1k", ["ref", "rurida"], 7),
    ("s", "zmodem", ["ref", "rurida"], 3),
    ("e", "zmodem", ["ref", "rurida"], 6),
]

# Goodput against bit error rate: 11520 B/s, 64 KiB files (16 KiB with
# --quick). Socketpairs by default: on a pty `rb` loses blocks to its own
# input flush and runs 4 times the line time with no error at all.
SWEEP_BERS = [0, 1e-6, 3e-6, 1e-5, 3e-5, 1e-4]
SWEEP_PROTOCOLS = ["zmodem", "ymodem", "xmodem-1k"]


def sweep_link(ber, end):
    return {"what": f"11520 B/s + BER {ber:g}, rurida on {end}", "rate": 11520, "latency": 0, "ber": ber,
            "end": end, "classic_end": "socket", "sockbuf": 4096, "size": 64 * 1024, "quick": 16 * 1024,
            "seed_base": 9000}


def ends(link, pair, protocol, classic_end=None):
    """The kind of line end of the sender and of the receiver."""
    base = split_pair(pair)[0]
    classic = link.get("classic_end", link["end"])
    if isinstance(classic, dict):
        classic = classic.get(protocol, classic["*"])
    if classic_end and "classic_end" in link:
        classic = classic_end
    if base == PUMP:
        return link["end"], link["end"]
    return (link["end"] if base in ("rurida", "rurida>lrzsz") else classic,
            link["end"] if base in ("rurida", "lrzsz>rurida") else classic)


def file_size(link, protocol, quick):
    l = LINKS[link]
    if protocol not in ("zmodem", "-") and "block_size" in l:
        return l["block_quick" if quick else "block_size"]
    return l["quick" if quick else "size"]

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

# Pairs in table order: the reference first. A pair with a rurida side may
# carry "@old": the same pair with the rurida of --compare's build.
PAIRS = ["ref", "rurida", "rurida>lrzsz", "lrzsz>rurida"]
PUMP = "pump"
OLD = "@old"


def split_pair(pair):
    """(pair without its variant, True for the --compare build's rurida)."""
    if pair.endswith(OLD):
        return pair[:-len(OLD)], True
    return pair, False


def with_old(pairs):
    """The pairs, each with a rurida side followed by its @old twin."""
    out = []
    for p in pairs:
        if p not in out:
            out.append(p)
        if p not in ("ref", PUMP) and not p.endswith(OLD) and p + OLD not in out:
            out.append(p + OLD)
    return out


def pair_label(pair, protocol):
    base, old = split_pair(pair)
    s, r = (LRZSZ[protocol][0][0], LRZSZ[protocol][1][0]) if protocol in LRZSZ else ("cat", "head")
    me = "rurida@old" if old else "rurida"
    return {
        "ref": f"{s}>{r}",
        "rurida": f"{me}>{me}",
        "rurida>lrzsz": f"{me}>{r}",
        "lrzsz>rurida": f"{s}>{me}",
        PUMP: "cat>head (dumb pump)",
    }[base]


def commands(pair, protocol, rurida, src, dest_dir):
    """(sender argv, receiver argv, receiver cwd, path of the received file)."""
    name = os.path.basename(src)
    pair = split_pair(pair)[0]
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


def wakeups(side):
    return side["nvcsw"] + side["nivcsw"]


def lost_oo(pair, protocol, recv_end, sim, check):
    """sz>rz on a pty: the file arrived whole, sz ended well, and rz is still
    waiting for the closing "OO" that sz threw away with its own tcflush."""
    return (pair == "ref" and protocol == "zmodem" and recv_end == "pty" and check == "ok"
            and sim["send"]["exit"] == 0 and not sim["send"]["killed"] and sim["recv"]["killed"]
            and not sim["timed_out"])


def run_one(args, link_name, protocol, pair, run, src, work, start=("--send-first", "200")):
    link = LINKS[link_name]
    size = os.path.getsize(src)
    dest = tempfile.mkdtemp(prefix=f"{link_name}-{protocol}-{pair.replace('>', '_')}-{run}-", dir=work)
    rurida = getattr(args, "old_rurida", None) if split_pair(pair)[1] else args.rurida
    send, recv, cwd, out = commands(pair, protocol, rurida, src, dest)
    # Generous: a hang must end, a slow tool must not. The worst case is one
    # 128-byte block per round trip; at full speed, 0.5 MB/s.
    expected = size / link["rate"] if link["rate"] else size / 0.5e6
    expected += size / 128 * 2 * link["latency"] / 1000
    # lrzsz loses up to about 1 s to each bit error.
    expected += size * 8 * link["ber"] * 2.0
    timeout = args.timeout or max(60.0, 3 * expected + 30)
    # The same errors for every pair in one run slot.
    seed = link.get("seed_base", 1000 * (ord(link_name[0]) - ord("a") + 1)) + run
    send_end, recv_end = ends(link, pair, protocol, getattr(args, "classic_end", None))
    logs = (os.path.join(work, os.path.basename(dest) + ".send.log"),
            os.path.join(work, os.path.basename(dest) + ".recv.log"))
    cmd = [args.linesim, "--json", "--rate", str(link["rate"]), "--latency", str(link["latency"]),
           "--ber", str(link["ber"]), "--seed", str(seed), "--timeout", str(timeout),
           "--send-end", send_end, "--recv-end", recv_end, "--sockbuf", str(link["sockbuf"]),
           "--linger", str(link.get("zmodem_linger", 15) if protocol == "zmodem" else 15),
           # The sender first by default, the usual order (bench/startup.py
           # chooses others).
           *start,
           "--send-dir", cwd, "--recv-dir", cwd, "--send-log", logs[0], "--recv-log", logs[1],
           "--"] + send + ["::"] + recv
    proc = subprocess.run(cmd, capture_output=True, text=True)
    rec = {"link": link_name, "protocol": protocol if pair != PUMP else "-", "pair": pair,
           "label": pair_label(pair, protocol), "run": run, "size": size, "rate": link["rate"],
           "seed": seed, "ends": f"{send_end}/{recv_end}", "command": " ".join(send) + " :: " + " ".join(recv)}
    try:
        sim = json.loads(proc.stdout)
    except ValueError:
        rec.update(status=f"simulator failed: {proc.stderr.strip()[:200]}", ok=False)
        return rec
    check = intact(src, out, BLOCK.get(protocol, 0) if pair != PUMP else 0)
    status = "ok"
    if lost_oo(pair, protocol, recv_end, sim, check):
        # The run ends with the sender; the receiver's wait is the pty's.
        rec["note"] = "rz waited for the OO that sz's flush lost on the pty"
        sim["wall_s"] = sim["send"]["end_s"]
    elif sim["timed_out"]:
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
        send_end_s=sim["send"]["end_s"], recv_end_s=sim["recv"]["end_s"],
        mb_s=size / sim["wall_s"] / 1e6,
        efficiency=(size / (sim["wall_s"] * link["rate"])) if link["rate"] else None,
        send_cpu_s=sim["send"]["user_s"] + sim["send"]["sys_s"],
        recv_cpu_s=sim["recv"]["user_s"] + sim["recv"]["sys_s"],
        send_cpu_per_mib=(sim["send"]["user_s"] + sim["send"]["sys_s"]) / mib,
        recv_cpu_per_mib=(sim["recv"]["user_s"] + sim["recv"]["sys_s"]) / mib,
        send_rss_kib=sim["send"]["maxrss_kib"], recv_rss_kib=sim["recv"]["maxrss_kib"],
        # Wake-ups: voluntary and involuntary context switches of all the
        # side's threads, per second of the run.
        send_csw=wakeups(sim["send"]), recv_csw=wakeups(sim["recv"]),
        send_wake_s=wakeups(sim["send"]) / sim["wall_s"], recv_wake_s=wakeups(sim["recv"]) / sim["wall_s"],
        send_nvcsw=sim["send"]["nvcsw"], recv_nvcsw=sim["recv"]["nvcsw"],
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
    """(link, protocol, pair, runs) in table order."""
    out = []
    if args.goals:
        for link, protocol, pairs, runs in GOAL_CELLS:
            for pair in (with_old(pairs) if args.compare else pairs):
                out.append((link, protocol, pair, 1 if args.quick else runs))
        return out
    for link in args.links:
        if args.pump and LINKS[link]["ber"] == 0:
            out.append((link, "-", PUMP, args.runs))
        for protocol in args.protocols:
            for pair in args.pairs:
                out.append((link, protocol, pair, args.runs))
    return out


def measure(args):
    work = args.work or tempfile.mkdtemp(prefix="rurida-bench-")
    os.makedirs(work, exist_ok=True)
    have = {False: os.access(args.rurida, os.X_OK), True: bool(args.old_rurida) and os.access(args.old_rurida, os.X_OK)}
    records = []
    jobs = []
    todo = cells(args)
    # In turns: run n of every cell before run n + 1 of any, so that a change
    # in the machine's load falls on all pairs, before and after alike.
    for run in range(1, max((c[3] for c in todo), default=0) + 1):
        for link, protocol, pair, runs in todo:
            if run > runs:
                continue
            size = file_size(link, protocol, args.quick)
            src = os.path.join(work, f"random-{size}.bin")
            make_file(src, size, size)
            jobs.append((link, protocol, pair, run, src))

    def one(job):
        link, protocol, pair, run, src = job
        old = split_pair(pair)[1]
        if pair not in ("ref", PUMP) and not have[old]:
            return {"link": link, "protocol": protocol, "pair": pair, "label": pair_label(pair, protocol),
                    "run": run, "size": os.path.getsize(src), "rate": LINKS[link]["rate"], "ok": False,
                    "status": f"not run: no rurida at {args.old_rurida if old else args.rurida}"}
        rec = run_one(args, link, protocol, pair, run, src, work)
        if not args.quiet:
            fig = f"{rec['wall_s']:.2f} s" if "wall_s" in rec else ""
            print(f"  [{link}] {rec['label']:<26} {protocol:<10} run {run}: {rec['status']} {fig}", flush=True)
        return rec

    # Full-speed runs are CPU-bound: one at a time. Paced runs mostly sleep on
    # the line, so several may share the machine.
    fast = [j for j in jobs if LINKS[j[0]]["rate"] == 0]
    # Longest first (128-byte blocks on the latent line, then the noisy
    # lines), so the pool ends together; the sort keeps the turns otherwise.
    paced = sorted((j for j in jobs if LINKS[j[0]]["rate"] != 0),
                   key=lambda j: -(LINKS[j[0]]["latency"] * (8 if j[1] == "xmodem-crc" else 1)
                                   + LINKS[j[0]]["ber"] * 1e6))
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
    # Before (@old) just above after.
    order = {}
    for i, p in enumerate([PUMP] + PAIRS):
        order[p], order[p + OLD] = i, i - 0.5
    prot_order = {p: i for i, p in enumerate(["-"] + PROTOCOLS)}
    link_order = {k: i for i, k in enumerate(LINKS)}
    rows = []
    for key in sorted(groups, key=lambda k: (link_order.get(k[0], 99), LINKS.get(k[0], {}).get("ber", 0), k[0],
                                              prot_order.get(k[1], 99), order.get(k[2], 99))):
        runs = groups[key]
        good = [r for r in runs if r.get("ok")]
        row = {"link": key[0], "protocol": key[1], "pair": key[2], "label": runs[0]["label"],
               "size": runs[0]["size"], "runs": len(runs), "good": len(good),
               "failures": sorted({r["status"] for r in runs if not r.get("ok")}),
               "lost_oo": sum(1 for r in good if r.get("note"))}
        if good:
            walls = [r["wall_s"] for r in good]
            row.update(wall_min=min(walls), wall_med=med(walls), wall_max=max(walls),
                       mb_s_best=runs[0]["size"] / min(walls) / 1e6, mb_s_med=runs[0]["size"] / med(walls) / 1e6,
                       mb_s_worst=runs[0]["size"] / max(walls) / 1e6)
            if runs[0]["rate"]:
                row.update(eff_best=runs[0]["size"] / (min(walls) * runs[0]["rate"]),
                           eff_med=runs[0]["size"] / (med(walls) * runs[0]["rate"]))
            for f in ("send_cpu_per_mib", "recv_cpu_per_mib", "send_rss_kib", "recv_rss_kib", "bit_errors",
                      "send_wake_s", "recv_wake_s"):
                vals = [r[f] for r in good if r.get(f) is not None]
                if not vals:
                    continue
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
            "send CPU s/MiB", "recv CPU s/MiB", "send RSS KiB", "recv RSS KiB", "wake-ups/s send / recv (med)",
            "bit errors"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        ok = f"{r['good']}/{r['runs']}"
        if r.get("lost_oo"):
            ok += f" ({r['lost_oo']} ended at sz's exit: OO lost)"
        if r["good"] == 0:
            cells = [r["link"], r["protocol"], r["label"], ok, "FAILED: " + "; ".join(r["failures"])] + [""] * 8
        else:
            eff = fmt_pair(r.get("eff_best") and 100 * r["eff_best"], r.get("eff_med") and 100 * r["eff_med"], ".1f")
            cells = [r["link"], r["protocol"], r["label"], ok,
                     fmt_pair(r["wall_min"], r["wall_med"], ".2f"), fmt_pair(r["mb_s_best"], r["mb_s_med"], ".3g"),
                     eff if r.get("eff_best") else "-",
                     fmt_pair(r["send_cpu_per_mib_min"], r["send_cpu_per_mib_med"], ".3g"),
                     fmt_pair(r["recv_cpu_per_mib_min"], r["recv_cpu_per_mib_med"], ".3g"),
                     fmt_pair(r["send_rss_kib_min"], r["send_rss_kib_med"], ".0f"),
                     fmt_pair(r["recv_rss_kib_min"], r["recv_rss_kib_med"], ".0f"),
                     fmt_pair(r.get("send_wake_s_med"), r.get("recv_wake_s_med"), ".0f"),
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


def goals(rows):
    """The goals table: each case before (the @old rows) and after, from the
    medians of this run, against the classic pair of the same run."""
    by = {(r["link"], r["protocol"], r["pair"]): r for r in rows}

    def row(link, protocol, pair):
        """The row, or why it gives no figure."""
        r = by.get((link, protocol, pair))
        if r is None:
            return None, "not run"
        if r["good"] < r["runs"]:
            return None, f"{r['runs'] - r['good']}/{r['runs']} failed: " + "; ".join(r["failures"])
        return r, ""

    def field(link, protocol, pair, name):
        r, why = row(link, protocol, pair)
        if r is None or r.get(name) is None:
            return None, why or f"no {name}"
        return r[name], ""

    def ratio(a, b, fmt=".3g"):
        """a and b are (value, why) of one field; the ratio and its figures."""
        if a[0] is None or b[0] is None:
            return None, a[1] or b[1]
        if not b[0]:
            return None, "reference is 0"
        return a[0] / b[0], f"{format(a[0], fmt)} / {format(b[0], fmt)}"

    # Each case: (case, goal text, limit, higher is better, fn(old) -> (value, figures)).
    def z(pair, old):
        return pair + OLD if old else pair

    cases = []
    cases.append(("pty, 16 MiB ZMODEM, rurida>rurida: median MB/s / sz>rz's", 1.05, True,
                  lambda o: ratio(field("p", "zmodem", z("rurida", o), "mb_s_med"),
                                  field("p", "zmodem", "ref", "mb_s_med"))))
    cases.append(("... slowest run / its own median", 0.8, True,
                  lambda o: ratio(field("p", "zmodem", z("rurida", o), "mb_s_worst"),
                                  field("p", "zmodem", z("rurida", o), "mb_s_med"))))
    for side, tool in (("send", "sz"), ("recv", "rz")):
        cases.append((f"... CPU per MB, {side} side / {tool}'s", 0.6, False,
                      lambda o, side=side: ratio(field("p", "zmodem", z("rurida", o), f"{side}_cpu_per_mib_med"),
                                                 field("p", "zmodem", "ref", f"{side}_cpu_per_mib_med"))))
    for pair in ("rurida>lrzsz", "lrzsz>rurida"):
        cases.append((f"pty, 16 MiB ZMODEM, {pair_label(pair, 'zmodem')}: median MB/s / sz>rz's", 1.0, True,
                      lambda o, pair=pair: ratio(field("p", "zmodem", z(pair, o), "mb_s_med"),
                                                 field("p", "zmodem", "ref", "mb_s_med"))))
    for protocol, name in (("ymodem", "YMODEM-1K"), ("xmodem-1k", "XMODEM-1K")):
        cases.append((f"pty, 4 MiB {name}, rurida>rurida: slowest run's MB/s / {pair_label('ref', protocol)} median",
                      1.5, True,
                      lambda o, protocol=protocol: ratio(field("p", protocol, z("rurida", o), "mb_s_worst"),
                                                         field("p", protocol, "ref", "mb_s_med"))))

    def value(v, ref):
        """A figure of its own; the classic pair's beside it."""
        if v[0] is None:
            return v
        return v[0], f"sz>rz {ref[0]:.3g}" if ref[0] is not None else ""

    cases.append(("115,200 baud (pty), 256 KiB ZMODEM, rurida>rurida: efficiency", 0.967, True,
                  lambda o: value(field("s", "zmodem", z("rurida", o), "eff_med"),
                                  field("s", "zmodem", "ref", "eff_med"))))
    for side, tool in (("send", "sz"), ("recv", "rz")):
        cases.append((f"... CPU per MB, {side} side / {tool}'s", 1.0, False,
                      lambda o, side=side: ratio(field("s", "zmodem", z("rurida", o), f"{side}_cpu_per_mib_med"),
                                                 field("s", "zmodem", "ref", f"{side}_cpu_per_mib_med"))))
    for side, tool in (("send", "sz"), ("recv", "rz")):
        cases.append((f"... wake-ups per second, {side} side / {tool}'s", 1.0, False,
                      lambda o, side=side: ratio(field("s", "zmodem", z("rurida", o), f"{side}_wake_s_med"),
                                                 field("s", "zmodem", "ref", f"{side}_wake_s_med"), ".4g")))
    cases.append(("115,200 baud (pty), BER 1e-5, six seeds, ZMODEM rurida>rurida: median efficiency", 0.85, True,
                  lambda o: value(field("e", "zmodem", z("rurida", o), "eff_med"),
                                  field("e", "zmodem", "ref", "eff_med"))))

    head = ["case", "goal", "before", "after", "met (after)"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for what, limit, higher, fn in cases:
        cell = []
        verdict = "no figure"
        for old in (True, False):
            v, figures = fn(old)
            if v is None:
                cell.append("-" if figures == "not run" else f"no figure ({figures})")
                continue
            met = v >= limit if higher else v <= limit
            cell.append(f"{v:.4g}" + (f" ({figures})" if figures else ""))
            if not old:
                verdict = "met" if met else "NOT met"
        if cell[1] == "-":
            verdict = "-"
        lines.append(f"| {what} | {'>=' if higher else '<='} {limit:g} | {cell[0]} | {cell[1]} | {verdict} |")
    return "\n".join(lines)


def summaries(rows):
    """The goals table and the matrix's goals, for the rows that are there."""
    out = []
    if any(r["link"] in ("p", "s", "e") for r in rows):
        out.append("Goals (medians of this run; before: the --compare build):\n\n" + goals(rows))
    if any(r["link"] in ("a", "b", "c", "d") for r in rows):
        out.append("The matrix's goals, as ratios within this run (medians):\n\n" + targets(rows))
    return "\n\n".join(out)


def write_outputs(out_dir, stamp, records, rows, meta):
    os.makedirs(out_dir, exist_ok=True)
    base = os.path.join(out_dir, f"bench-{stamp}")
    with open(base + ".json", "w") as f:
        json.dump({"meta": meta, "records": records, "rows": rows}, f, indent=1)
    fields = ["link", "protocol", "pair", "label", "run", "size", "ok", "status", "note", "wall_s", "send_end_s",
              "recv_end_s", "mb_s", "efficiency",
              "send_cpu_s", "recv_cpu_s", "send_cpu_per_mib", "recv_cpu_per_mib", "send_rss_kib", "recv_rss_kib",
              "send_csw", "recv_csw", "send_nvcsw", "recv_nvcsw", "send_wake_s", "recv_wake_s",
              "bit_errors", "drops", "line_bytes", "relay_cpu_s", "seed", "ber", "ends", "command"]
    with open(base + ".csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
        w.writeheader()
        for r in records:
            w.writerow(r)
    with open(base + ".md", "w") as f:
        f.write(f"{meta['date']}, {meta['cores']} cores, {meta['runs']} runs per row\n\n" + table(rows) + "\n")
        text = summaries(rows)
        if text:
            f.write("\n" + text + "\n")
    return base


def plot(json_path, png):
    """Draws the sweep with the system's Python, where Debian's matplotlib is."""
    script = os.path.join(ROOT, "bench", "plot_ber.py")
    for python in ("/usr/bin/python3", sys.executable):
        if os.access(python, os.X_OK) and subprocess.run([python, "-c", "import matplotlib"],
                                                         capture_output=True).returncode == 0:
            return subprocess.run([python, script, "--out", png, json_path]).returncode == 0
    print("no matplotlib (Debian: apt-get install python3-matplotlib); plot later with "
          f"bench/plot_ber.py --out {png} {json_path}")
    return False


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"), help="build directory (Release)")
    ap.add_argument("--links", default="a,b,c,d", help="a, b, c, d; p (a on pty pairs), s (b on pty pairs), "
                    "e (d on pty pairs)")
    ap.add_argument("--protocols", default=",".join(PROTOCOLS))
    ap.add_argument("--pairs", default=",".join(PAIRS), help="ref, rurida, rurida>lrzsz, lrzsz>rurida")
    ap.add_argument("--goals", action="store_true",
                    help="only the goals table's rows (links p, s, e; --links, --protocols, --pairs, --runs unused)")
    ap.add_argument("--compare", metavar="OLD_BUILD", default=None,
                    help="also run every pair with a rurida side with OLD_BUILD/rurida (as rurida@old), in turns")
    ap.add_argument("--ber-sweep", action="store_true",
                    help="goodput against bit error rate for ZMODEM, YMODEM-1K, XMODEM-1K, rurida and lrzsz, "
                    "and its plot")
    ap.add_argument("--sweep-end", default="socket", choices=("socket", "pty"),
                    help="rurida's ends of the sweep's line (lrzsz's: --classic-end, default socket)")
    ap.add_argument("--classic-end", default=None, choices=("socket", "pty"),
                    help="lrzsz's ends on the links p, s, e and the sweep (default: pty for ZMODEM on p, s, e; "
                    "socket for the block protocols and the sweep)")
    ap.add_argument("--bers", default=",".join(f"{b:g}" for b in SWEEP_BERS), help="the sweep's bit error rates")
    ap.add_argument("--png", default=os.path.join(ROOT, "bench", "ber-goodput.png"), help="the sweep's plot")
    ap.add_argument("--no-pump", dest="pump", action="store_false", help="leave out the dumb byte pump rows")
    ap.add_argument("--make", action="store_true", help="configure and build the programs first (Release)")
    ap.add_argument("--runs", type=int, default=3, help="runs per row (the sweep: seeds per point)")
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
    args.old_rurida = os.path.join(os.path.abspath(args.compare), "rurida") if args.compare else None
    out_dir = args.out or os.path.join(args.build, "results")
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    meta = {"date": datetime.date.today().isoformat(), "cores": os.cpu_count(), "host": os.uname().nodename}

    if args.report:
        records = []
        for path in args.report:
            with open(path) as f:
                records += json.load(f)["records"]
        meta["runs"] = max(r["run"] for r in records)
        # The sweep's links, from the lowest rate of errors up.
        for r in sorted(records, key=lambda r: r.get("ber") or 0):
            if r["link"] not in LINKS and r.get("ber") is not None:
                LINKS[r["link"]] = sweep_link(r["ber"], r.get("end", "socket"))
        rows = summarise(records)
        base = write_outputs(out_dir, stamp + "-joined", records, rows, meta)
        print(table(rows))
        print("\n" + summaries(rows))
        print(f"\nwritten: {base}.csv .json .md")
        return 0

    if args.quick:
        args.runs = 1
    args.links = [x for x in args.links.split(",") if x]
    args.protocols = [x for x in args.protocols.split(",") if x]
    args.pairs = [x for x in args.pairs.split(",") if x]
    if args.ber_sweep:
        # One link per bit error rate; the sweep's runs are its seeds.
        args.links = []
        for ber in (float(b) for b in args.bers.split(",") if b):
            name = f"ber{ber:g}"
            LINKS[name] = sweep_link(ber, args.sweep_end)
            args.links.append(name)
        args.protocols = SWEEP_PROTOCOLS if args.protocols == PROTOCOLS else args.protocols
        args.pairs = ["ref", "rurida"] if args.pairs == PAIRS else args.pairs
        args.pump = False
    if args.compare:
        args.pairs = with_old(args.pairs)
    for bad in [x for x in args.links if x not in LINKS] + [x for x in args.protocols if x not in PROTOCOLS] + \
            [x for x in args.pairs if split_pair(x)[0] not in PAIRS or (split_pair(x)[1] and not args.compare)]:
        ap.error(f"unknown link, protocol or pair: {bad}")
    if args.make:
        for cmd in (["cmake", "-S", ROOT, "-B", args.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                    ["cmake", "--build", args.build, "-j4", "--target", "bench_linesim", "bench_micro", "rurida"]):
            if subprocess.run(cmd, stdout=subprocess.DEVNULL).returncode != 0:
                ap.error("build failed: " + " ".join(cmd))
    if not os.access(args.linesim, os.X_OK):
        ap.error(f"no {args.linesim}: build it with cmake --build {args.build} --target bench_linesim")
    if args.compare and not os.access(args.old_rurida, os.X_OK):
        ap.error(f"no {args.old_rurida}: build it with cmake --build {args.compare} --target rurida")
    for tool in ("sz", "rz", "sb", "rb", "sx", "rx"):
        if shutil.which(tool) is None:
            ap.error(f"{tool} not found (Debian package lrzsz)")
    meta.update(runs=args.runs, quick=args.quick, compare=args.old_rurida, goals=args.goals,
                ber_sweep=args.ber_sweep)
    t0 = time.time()
    records = measure(args)
    for r in records:
        r["ber"], r["end"] = LINKS[r["link"]]["ber"], LINKS[r["link"]]["end"]
    rows = summarise(records)
    meta["seconds"] = round(time.time() - t0)
    base = write_outputs(out_dir, stamp, records, rows, meta)
    print(f"\n{meta['date']}, {meta['cores']} cores, {args.runs} run(s) per row, {meta['seconds']} s\n")
    print(table(rows))
    text = summaries(rows)
    if text:
        print("\n" + text)
    print(f"\nwritten: {base}.csv .json .md")
    if args.ber_sweep:
        plot(base + ".json", args.png)
    return 0 if all(r["good"] == r["runs"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
