#!/usr/bin/env python3
"""Our H.264 encoder beside the ffmpeg command line's libx264 encode, in interleaved rounds.

usage: bench/h264_encode_vs_ffmpeg.py [--build build/release] [--rounds 5] [--cpus 0-3] [--work DIR]
                               [--layout UYVY] [--frames 300]

Makes a 1080p60 pan over a tqc_bench test picture once (60 pictures, cycled), then each round
runs h26x_bench encode and ffmpeg's libx264 encode of the same pictures at the same settings
(veryfast, zero-latency tuning, four sliced threads, the library's default rate with a
one-second VBV), both pinned to the same processors. ffmpeg's figure is its whole run's wall time
(start, reading the file, its own conversion to 4:2:0); ours is the encode calls with our conversion. Prints the median of each
figure and the ratio within each round.
"""
import argparse
import json
import os
import statistics
import subprocess
import time

W, H, FPS, PAN, STEP = 1920, 1080, 60, 60, 4
FFMPEG_PIX = {"UYVY": "uyvy422", "NV12": "nv12", "BGRA": "bgra", "BGR": "bgr24"}


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True)


def make_pan(build, work, layout):
    wide, pan = os.path.join(work, "wide.uyvy"), os.path.join(work, "pan.uyvy")
    if not os.path.exists(pan):
        run([os.path.join(build, "bench", "tqc_bench"), "generate", "--size", f"{W + STEP * PAN}x{H}",
             "--layout", "UYVY", "--output", wide, "--seed", "7"])
        data, row = open(wide, "rb").read(), 2 * (W + STEP * PAN)
        with open(pan, "wb") as out:
            for i in range(PAN):
                for y in range(H):
                    start = y * row + 2 * STEP * i
                    out.write(data[start:start + 2 * W])
    if layout == "UYVY":
        return pan
    converted = os.path.join(work, "pan." + layout.lower())
    if not os.path.exists(converted):
        run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s",
             f"{W}x{H}", "-i", pan, "-vf", "scale=out_color_matrix=bt709:out_range=tv", "-f", "rawvideo",
             "-pix_fmt", FFMPEG_PIX[layout], converted])
    return converted


def ours(pin, build, raw, layout, frames):
    out = run(pin + [os.path.join(build, "bench", "h26x_bench"), "encode", "--input", raw, "--size",
                     f"{W}x{H}", "--layout", layout, "--fps", str(FPS), "--frames", str(frames)]).stdout
    return json.loads([l for l in out.splitlines() if l.startswith("{")][-1])


def ffmpeg(pin, raw, layout, frames, kbits):
    cmd = pin + ["ffmpeg", "-nostdin", "-v", "error", "-stream_loop", "-1", "-f", "rawvideo",
                 "-pix_fmt", FFMPEG_PIX[layout], "-s", f"{W}x{H}", "-r", str(FPS), "-i", raw,
                 "-frames:v", str(frames), "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
                 "-threads", "4", "-x264-params", "sliced-threads=1", "-b:v", f"{kbits}k", "-maxrate",
                 f"{kbits}k", "-bufsize", f"{kbits}k", "-pix_fmt", "yuv420p", "-f", "null", "-"]
    t0 = time.perf_counter()
    run(cmd)
    return {"fps": frames / (time.perf_counter() - t0)}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--cpus", default="0-3")
    p.add_argument("--work", default="/tmp/h264_encode_vs_ffmpeg")
    p.add_argument("--layout", default="UYVY", choices=sorted(FFMPEG_PIX))
    p.add_argument("--frames", type=int, default=300)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    pin = ["taskset", "-c", a.cpus]
    raw = make_pan(a.build, a.work, a.layout)
    kbits = int(W * H * 12 * FPS / 100 / 1000)  # the library's default rate for 1080p60
    rows = []
    for r in range(a.rounds):
        o, f = ours(pin, a.build, raw, a.layout, a.frames), ffmpeg(pin, raw, a.layout, a.frames, kbits)
        rows.append((o, f))
        print(json.dumps({"round": r, "ours": o, "ffmpeg": f}))
    med = lambda xs: statistics.median(xs)
    print(json.dumps({
        "layout": a.layout, "cpus": a.cpus, "rate_kbit": kbits,
        "ours_fps": med([o["fps"] for o, _ in rows]),
        "ours_mean_ms": med([o["mean_ms_per_frame"] for o, _ in rows]),
        "ours_worst_ms": max(o["ms_per_frame"] for o, _ in rows),
        "ours_latency_frames": max(o["latency_frames"] for o, _ in rows),
        "ours_psnr_y": med([o["psnr_y"] for o, _ in rows]),
        "ffmpeg_fps": med([f["fps"] for _, f in rows]),
        "ratio_in_round": med([o["fps"] / f["fps"] for o, f in rows]),
    }))


if __name__ == "__main__":
    main()
