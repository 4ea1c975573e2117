#!/usr/bin/env python3
"""Runs the conversion benchmarks (bench/bm_convert_*) pinned to one processor,
with repetitions interleaved at random so that ours and libyuv's runs share the
machine's moods, and prints per kernel the median times and the speed ratio
libyuv's time / ours (above 1: ours is faster), from the processor time of each run.

    bench/convert_vs_libyuv.py --build build/release --cpu 3 [--repetitions 9] [--filter REGEX]
"""
import argparse
import glob
import json
import os
import statistics
import subprocess
import sys


def run(program, cpu, repetitions, min_time, name_filter):
    cmd = ["taskset", "-c", str(cpu), program, "--benchmark_format=json",
           f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
           f"--benchmark_min_time={min_time}", "--benchmark_report_aggregates_only=false"]
    if name_filter:
        cmd.append(f"--benchmark_filter={name_filter}")
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    try:
        benchmarks = json.loads(out)["benchmarks"]
    except (ValueError, KeyError):
        return {}  # nothing in this program matched the filter
    times = {}
    for b in benchmarks:
        if b.get("run_type") != "iteration":
            continue
        # CPU time: on a shared machine the wall clock also counts other processes' turns.
        times.setdefault(b["run_name"], []).append(b["cpu_time"])
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--repetitions", type=int, default=9)
    ap.add_argument("--min-time", default="0.05")
    ap.add_argument("--filter", default="")
    args = ap.parse_args()
    programs = sorted(glob.glob(os.path.join(args.build, "bench", "bm_convert_*")))
    if not programs:
        sys.exit(f"no bm_convert_* programs under {args.build}/bench")
    medians = {}
    for p in programs:
        medians.update(run(p, args.cpu, args.repetitions, args.min_time, args.filter))
    print(f"{'kernel':28} {'size':10} {'rows':7} {'ours us':>9} {'libyuv us':>10} {'ratio':>6}")
    for name in sorted(n for n in medians if n.startswith("ours/")):
        _, kernel, size, rows = name.split("/")
        theirs = medians.get("libyuv/" + name[len("ours/"):])
        ours = medians[name]
        ratio = f"{theirs / ours:6.2f}" if theirs else "     -"
        print(f"{kernel:28} {size:10} {rows:7} {ours:9.1f} {theirs or 0:10.1f} {ratio}")


if __name__ == "__main__":
    main()
