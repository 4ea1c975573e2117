#!/usr/bin/env python3
"""Runs the conversion benchmarks (bench/bm_convert_*) pinned to one processor,
with repetitions interleaved at random so that ours and libyuv's runs share the
machine's moods, and prints per kernel the median times and the speed ratio
libyuv's time / ours (above 1: ours is faster), from the processor time of each run.
It names the processor's vector features and the load average first, and ends
with the count of rows below 1.0 and the five slowest beside libyuv.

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


def vector_features():
    """The processor's model and the vector sets the kernels choose from (and VYN_CPU_MASK, if set)."""
    model, flags = "unknown", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name":
                    model = value.strip()
                elif key.strip() == "flags":
                    flags = set(value.split())
                    break
    except OSError:
        pass
    sets = [s for s in ("ssse3", "sse4_1", "avx2", "avx512f", "avx512bw", "avx512vl", "avx512_vbmi") if s in flags]
    mask = os.environ.get("VYN_CPU_MASK")
    return f"{model}: {' '.join(sets) or 'no vector sets found'}" + (f" (VYN_CPU_MASK={mask})" if mask else "")


def load_average():
    try:
        return " ".join(f"{x:.1f}" for x in os.getloadavg())
    except OSError:
        return "unknown"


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
    print(f"processor: {vector_features()}")
    print(f"load average at the start: {load_average()}")
    medians = {}
    for p in programs:
        medians.update(run(p, args.cpu, args.repetitions, args.min_time, args.filter))
    print(f"load average at the end: {load_average()}")
    print(f"{'kernel':28} {'size':10} {'rows':7} {'ours us':>9} {'libyuv us':>10} {'ratio':>6}")
    ratios = []
    for name in sorted(n for n in medians if n.startswith("ours/")):
        _, kernel, size, rows = name.split("/")
        theirs = medians.get("libyuv/" + name[len("ours/"):])
        ours = medians[name]
        ratio = f"{theirs / ours:6.2f}" if theirs else "     -"
        if theirs:
            ratios.append((theirs / ours, f"{kernel} {size} {rows}"))
        print(f"{kernel:28} {size:10} {rows:7} {ours:9.1f} {theirs or 0:10.1f} {ratio}")
    below = sorted(r for r in ratios if r[0] < 1.0)
    print(f"{len(below)} of {len(ratios)} rows with a libyuv counterpart are below 1.0")
    for ratio, row in sorted(ratios)[:5]:
        print(f"  {ratio:5.2f}  {row}")


if __name__ == "__main__":
    main()
