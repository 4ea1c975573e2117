#!/usr/bin/env python3
"""H.264/HEVC decoding speed beside the ffmpeg program, in interleaved rounds on the same files.

usage: bench/h26x_vs_ffmpeg.py [--bench build/release/bench/h26x_bench]
                               [--tqc-bench build/release/bench/tqc_bench] [--rounds 5]
                               [--work DIR] [--cpus LIST] [--seconds S] [--quick]

Makes the streams once: a 1080p60 H.264 pan over a `tqc_bench generate` picture coded in four
slices, and a 2160p HEVC Main 10 pan over the same picture. Each round then runs, one after the
other, `ffmpeg -threads N -thread_type slice -i FILE -f null -` and our decoder with the same
thread count (`--layout none`: pictures taken, not converted), and our rate with UYVY output.
Cases: H.264 platform path at 1 and 4 threads, HEVC Main 10 at 4, and the FFmpeg adapter at 1.
Prints per case the median of our rate over ffmpeg's within each round, and the medians of all
figures. With --cpus every run is pinned to that set (taskset's list form, e.g. 8-11).
--quick makes short, small streams (for trying the script, not for figures).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

pin = []


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def make_streams(a):
    os.makedirs(a.work, exist_ok=True)
    big = "1280x720" if a.quick else "3840x2160"
    pic = os.path.join(a.work, "picture.nv12")
    if not os.path.exists(pic):
        run([a.tqc_bench, "generate", "--size", big, "--layout", "NV12", "--output", pic])
    w, h = (int(v) for v in big.split("x"))
    frames = "60" if a.quick else "240"
    h264 = os.path.join(a.work, "pan_1080p60_4slices.h264")
    hevc = os.path.join(a.work, "pan_2160p_main10.hevc")
    src = ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "nv12",
           "-s", big, "-framerate", "60", "-stream_loop", "-1", "-i", pic]
    if not os.path.exists(h264):
        cw, ch = (640, 360) if a.quick else (1920, 1080)
        pan = f"crop={cw}:{ch}:x='mod(t*240,{w - cw})':y='mod(t*60,{h - ch})'"
        run(src + ["-vf", pan, "-frames:v", frames, "-pix_fmt", "yuv420p", "-c:v", "libx264",
                   "-preset", "veryfast", "-x264-params", "slices=4:bframes=0", "-bsf:v",
                   "h264_metadata=aud=insert", "-f", "h264", h264])
    if not os.path.exists(hevc):
        cw, ch = (w * 3 // 4, h * 3 // 4)
        pan = f"crop={cw}:{ch}:x='mod(t*240,{w - cw})':y='mod(t*60,{h - ch})',scale={w}:{h}"
        run(src + ["-vf", pan, "-frames:v", "30" if a.quick else "60", "-pix_fmt", "yuv420p10le",
                   "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                   "bframes=0:log-level=0", "-bsf:v", "hevc_metadata=aud=insert", "-f", "hevc", hevc])
    return h264, hevc


def ours(a, file, codec, path, threads, layout):
    out = run(pin + [a.bench, "decode", "--input", file, "--codec", codec, "--path", path,
                     "--threads", str(threads), "--layout", layout, "--seconds", str(a.seconds)]).stdout
    return json.loads([l for l in out.splitlines() if l.startswith("{")][-1])["fps"]


def ffmpeg(file, threads, loops):
    r = run(pin + ["ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", str(threads),
                   "-thread_type", "slice", "-stream_loop", str(loops), "-i", file, "-f", "null", "-"])
    text = r.stderr
    frames = int(re.findall(r"frame=\s*(\d+)", text)[-1])
    rtime = float(re.search(r"rtime=([\d.]+)s", text).group(1))
    return frames / rtime


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bench", default="build/release/bench/h26x_bench")
    p.add_argument("--tqc-bench", default="build/release/bench/tqc_bench")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--work", default="build/h26x_bench_streams")
    p.add_argument("--cpus", default="")
    p.add_argument("--seconds", type=float, default=3.0)
    p.add_argument("--quick", action="store_true")
    a = p.parse_args()
    global pin
    if a.cpus:
        pin = ["taskset", "-c", a.cpus]
    h264, hevc = make_streams(a)
    cases = [("H.264 1080p60 4 slices, platform, 1 thread", h264, "H264", "platform", 1),
             ("H.264 1080p60 4 slices, platform, 4 threads", h264, "H264", "platform", 4),
             ("HEVC Main 10 2160p, platform, 4 threads", hevc, "HEVC", "platform", 4),
             ("H.264 1080p60 4 slices, FFmpeg adapter, 1 thread", h264, "H264", "ffmpeg", 1)]
    figures = {c[0]: {"ours": [], "ffmpeg": [], "ratio": [], "uyvy": []} for c in cases}
    for r in range(a.rounds):
        for name, file, codec, path, threads in cases:
            f = figures[name]
            ff = ffmpeg(file, threads, 3)
            us = ours(a, file, codec, path, threads, "none")
            uyvy = ours(a, file, codec, path, threads, "UYVY")
            f["ffmpeg"].append(ff)
            f["ours"].append(us)
            f["uyvy"].append(uyvy)
            f["ratio"].append(us / ff)
        print(f"round {r + 1} of {a.rounds} done", file=sys.stderr)
    for name, f in figures.items():
        med = {k: statistics.median(v) for k, v in f.items()}
        print(json.dumps({"case": name, "ours_fps": round(med["ours"], 1),
                          "ffmpeg_fps": round(med["ffmpeg"], 1),
                          "ours_over_ffmpeg": round(med["ratio"], 3),
                          "ours_uyvy_fps": round(med["uyvy"], 1), "rounds": a.rounds}))


if __name__ == "__main__":
    main()
