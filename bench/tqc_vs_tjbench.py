#!/usr/bin/env python3
"""Tavicor speed beside libjpeg-turbo's tjbench, in interleaved rounds on the same pictures.

usage: bench/tqc_vs_tjbench.py [--bench build/release/bench/tqc_bench] [--rounds 5] [--work DIR] [--cpu N]
                               [--worker-cpus LIST]

Makes the synthetic 1080p and 4K pictures once, then each round runs tjbench (4:2:2, quality 90)
and our encode and decode runs one after the other, so a busy machine slows both alike. Prints
best and median of every figure over the rounds and the ratios the speed goals are stated in,
also as the median of the ratios within each round. Decode is also timed on the 1080p picture
coded at quality 90 and at quality 96, whose size is about that of tjbench's quality 90 4:2:2:
the ratios at q90 and at equal size set those beside tjbench's decode, with the sizes printed.
With --cpu, every single-threaded run (tjbench's too) is pinned to that processor, which steadies
the figures on a shared machine. The runs with workers are not pinned unless --worker-cpus gives
them a set of processors (taskset's list form, e.g. 8-14), which keeps them off the single thread's.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


pin = []
worker_pin = []


def tqc(bench, *args):
    cmd = worker_pin + [bench, *args] if "--workers" in args else pin + [bench, *args]
    lines = [l for l in run(cmd).splitlines() if l.startswith("{")]
    return json.loads(lines[-1])


def tjbench(ppm):
    # The plain run converts from and to RGB, as an application would use it; the planar run
    # (-yuv) leaves the colour conversion out, which our YCbCr layouts never need.
    args = pin + ["tjbench", ppm, "90", "-subsamp", "422", "-benchtime", "2", "-warmup", "1", "-nowrite"]
    rate = lambda out: [float(x) for x in re.findall(r"Throughput:\s+([0-9.]+) Megapixels/sec", out)]
    plain = run(args)
    rgb, yuv = rate(plain), rate(run(args + ["-yuv"]))
    size = re.search(r"Output image size:\s+([0-9]+) bytes", plain)
    return {"tj_encode": rgb[0], "tj_decode": rgb[1], "tj_encode_yuv": yuv[1], "tj_decode_yuv": yuv[2],
            "tj_bytes": float(size.group(1)) if size else 0.0}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument("--bench", default=os.path.join(here, "..", "build", "release", "bench", "tqc_bench"))
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--work", default="/tmp/tqc_vs_tjbench")
    p.add_argument("--cpu", type=int)
    p.add_argument("--worker-cpus")
    a = p.parse_args()
    if a.cpu is not None:
        pin.extend(["taskset", "-c", str(a.cpu)])
    if a.worker_cpus:
        worker_pin.extend(["taskset", "-c", a.worker_cpus])
    os.makedirs(a.work, exist_ok=True)
    w = lambda name: os.path.join(a.work, name)
    b = a.bench

    # Pictures and their codings, made once.
    for size, frames, name in (("1920x1080", 8, "hd"), ("3840x2160", 2, "uhd")):
        if not os.path.exists(w(name + ".uyvy")):
            run([b, "generate", "--size", size, "--layout", "UYVY", "--output", w(name + ".uyvy"),
                 "--frames", str(frames), "--ppm", w(name + ".ppm")])
    hd = ["--size", "1920x1080", "--codec", "TQC2"]
    uhd = ["--size", "3840x2160", "--codec", "TQC2"]
    tqc(b, "encode", *hd, "--layout", "UYVY", "--input", w("hd.uyvy"), "--quality", "auto", "--output", w("hd.tqc"))
    tqc(b, "encode", *uhd, "--layout", "UYVY", "--input", w("uhd.uyvy"), "--quality", "auto", "--output", w("uhd.tqc"))
    coded_bytes = {}
    for q in (90, 96):
        e = tqc(b, "encode", *hd, "--layout", "UYVY", "--input", w("hd.uyvy"), "--quality", str(q),
                "--output", w(f"hd_q{q}.tqc"))
        coded_bytes[q] = e["bytes"]

    runs = {
        "encode_hd_q98": lambda: tqc(b, "encode", *hd, "--layout", "UYVY", "--input", w("hd.uyvy"), "--quality", "98", "--repeat", "30"),
        "decode_hd_uyvy": lambda: tqc(b, "decode", *hd, "--layout", "UYVY", "--input", w("hd.tqc"), "--repeat", "40"),
        "decode_hd_bgra": lambda: tqc(b, "decode", *hd, "--layout", "BGRA", "--input", w("hd.tqc"), "--repeat", "40"),
        "decode_hd_q90": lambda: tqc(b, "decode", *hd, "--layout", "UYVY", "--input", w("hd_q90.tqc"), "--repeat", "40"),
        "decode_hd_q96": lambda: tqc(b, "decode", *hd, "--layout", "UYVY", "--input", w("hd_q96.tqc"), "--repeat", "40"),
        # 4K: 30 codings and 60 decodes a run (~0.1-0.7 s), after tqc_bench's untimed warm-up
        "encode_uhd_w0": lambda: tqc(b, "encode", *uhd, "--layout", "UYVY", "--input", w("uhd.uyvy"), "--quality", "98", "--repeat", "15"),
        "encode_uhd_w4": lambda: tqc(b, "encode", *uhd, "--layout", "UYVY", "--input", w("uhd.uyvy"), "--quality", "98", "--repeat", "15", "--workers", "4"),
        "decode_uhd_w0": lambda: tqc(b, "decode", *uhd, "--layout", "UYVY", "--input", w("uhd.tqc"), "--repeat", "30"),
        "decode_uhd_w4": lambda: tqc(b, "decode", *uhd, "--layout", "UYVY", "--input", w("uhd.tqc"), "--repeat", "30", "--workers", "4"),
    }
    figures = {}
    tj_bytes = 0.0
    for r in range(a.rounds):
        for k, v in tjbench(w("hd.ppm")).items():
            if k == "tj_bytes":
                tj_bytes = v
            else:
                figures.setdefault(k, []).append(v)
        for k, f in runs.items():
            figures.setdefault(k, []).append(f()["mpix_per_s"])
        print(f"round {r + 1}/{a.rounds} done", file=sys.stderr)

    best = {k: max(v) for k, v in figures.items()}
    median = {k: statistics.median(v) for k, v in figures.items()}
    print(f"{'figure (Mpix/s)':<18}{'best':>10}{'median':>10}")
    for k in figures:
        print(f"{k:<18}{best[k]:>10.1f}{median[k]:>10.1f}")
    ratios = [
        ("encode / tjbench encode", "encode_hd_q98", "tj_encode"),
        ("decode / tjbench decode", "decode_hd_uyvy", "tj_decode"),
        ("encode / tjbench from YUV", "encode_hd_q98", "tj_encode_yuv"),
        ("decode / tjbench to YUV", "decode_hd_uyvy", "tj_decode_yuv"),
        ("decode q90 / tjbench", "decode_hd_q90", "tj_decode"),
        ("decode q96 / tjbench (=size)", "decode_hd_q96", "tj_decode"),
        ("decode q90 / tjbench to YUV", "decode_hd_q90", "tj_decode_yuv"),
        ("decode q96 / tjbench to YUV", "decode_hd_q96", "tj_decode_yuv"),
        ("BGRA time / UYVY time", "decode_hd_uyvy", "decode_hd_bgra"),
        ("4K encode 4 workers / 1", "encode_uhd_w4", "encode_uhd_w0"),
        ("4K decode 4 workers / 1", "decode_uhd_w4", "decode_uhd_w0"),
    ]
    print(f"bytes a 1080p picture: tjbench q90 4:2:2 {tj_bytes:.0f}, ours q90 {coded_bytes[90]:.0f}, "
          f"ours q96 {coded_bytes[96]:.0f}")
    # "per round": the median of the ratios taken within each round, whose runs met the same load.
    print(f"{'ratio':<30}{'best':>8}{'median':>8}{'per round':>11}")
    for name, x, y in ratios:
        paired = statistics.median(p / q for p, q in zip(figures[x], figures[y]))
        print(f"{name:<30}{best[x] / best[y]:>8.2f}{median[x] / median[y]:>8.2f}{paired:>11.2f}")


if __name__ == "__main__":
    main()
