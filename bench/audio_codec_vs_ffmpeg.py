#!/usr/bin/env python3
"""Audio decode cost of the library's decoders beside the ffmpeg command line's, in interleaved rounds.

usage: bench/audio_codec_vs_ffmpeg.py [--build build/release] [--rounds 5] [--cpu 2] [--work DIR]
                                      [--seconds 60]

Makes a stereo 48 kHz test signal once and encodes it with ffmpeg (aac, libopus; fowt is packed by
the bench from the raw float signal). Each round runs audio_codec_bench per codec and ffmpeg's decode
of the same file to nothing (aac: "aac"; opus: libopus into float; fowt: 16-bit PCM of the same
length, the nearest plain decode ffmpeg has), pinned to one processor. ffmpeg's figure is its whole
run's wall time over the seconds of audio, start-up and file reading included.
"""
import argparse
import json
import os
import statistics
import subprocess
import time


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--cpu", default="2")
    p.add_argument("--work", default="/tmp/audio_codec_vs_ffmpeg")
    p.add_argument("--seconds", type=int, default=60)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    pin = ["taskset", "-c", a.cpu]
    ff = ["ffmpeg", "-nostdin", "-y", "-v", "error"]
    src = f"aevalsrc=0.4*sin(2*PI*440*t)+0.05*sin(2*PI*5000*t)|0.3*sin(2*PI*660*t):s=48000:d={a.seconds}"
    files = {k: os.path.join(a.work, n) for k, n in
             {"aac": "s.aac", "opus": "s.ogg", "fowt": "s.f32", "pcm": "s.s16"}.items()}
    if not all(os.path.exists(f) for f in files.values()):
        run(ff + ["-f", "lavfi", "-i", src, "-c:a", "aac", "-b:a", "128k", "-f", "adts", files["aac"]])
        run(ff + ["-f", "lavfi", "-i", src, "-c:a", "libopus", "-b:a", "96k", files["opus"]])
        run(ff + ["-f", "lavfi", "-i", src, "-f", "f32le", files["fowt"]])
        run(ff + ["-f", "lavfi", "-i", src, "-f", "s16le", files["pcm"]])
    bench = os.path.join(a.build, "bench", "audio_codec_bench")
    theirs = {
        "aac": ["-c:a", "aac", "-i", files["aac"]],
        "aac-ffmpeg": ["-c:a", "aac", "-i", files["aac"]],
        "opus": ["-c:a", "libopus", "-request_sample_fmt", "flt", "-i", files["opus"]],
        "fowt": ["-f", "s16le", "-ar", "48000", "-ac", "2", "-i", files["pcm"]],
    }
    inputs = {"aac": files["aac"], "aac-ffmpeg": files["aac"], "opus": files["opus"], "fowt": files["fowt"]}
    rows = {c: [] for c in theirs}
    for r in range(a.rounds):
        for codec in theirs:
            ours = json.loads(run(pin + [bench, "--codec", codec, "--input", inputs[codec], "--repeat", "1"]).strip().splitlines()[-1])
            t0 = time.perf_counter()
            run(pin + ff + theirs[codec] + ["-f", "null", "-"])
            ffmpeg_us = (time.perf_counter() - t0) * 1e6 / a.seconds
            rows[codec].append((ours["us_per_audio_second"], ffmpeg_us))
            print(json.dumps({"round": r, "codec": codec, "ours_us_per_audio_second": ours["us_per_audio_second"],
                              "ffmpeg_us_per_audio_second": ffmpeg_us}))
    for codec, v in rows.items():
        print(json.dumps({"codec": codec, "cpu": a.cpu,
                          "ours_us_per_audio_second": statistics.median(o for o, _ in v),
                          "ffmpeg_us_per_audio_second": statistics.median(f for _, f in v),
                          "ratio_in_round": statistics.median(o / f for o, f in v)}))


if __name__ == "__main__":
    main()
