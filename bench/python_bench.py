#!/usr/bin/python3
"""Time per 1920x1080 frame through the Python module against the same effects called from C++
(bench/hosted_frame_bench) in the same run, rounds of each taking turns: what the module adds to
the call. BGRA frames rendered in place, with the settings hosted_frame_bench gives. Processor
time, not wall time: both run on one thread, and on a shared machine the wall clock also counts
the others' work.

    PYTHONPATH=build/python bench/python_bench.py [BUILD]
"""

import json
import pathlib
import statistics
import subprocess
import sys
import time

import numpy as np

import lumov

ROUNDS = 7
FRAMES = 40
CLIP = 1000
SETTINGS = {
    "Mirror": dict(vertical_type="Left frame side"),
    "Multiple": dict(number_of_blocks=3),
    "Hotspot": {},
    "HotspotMove": dict(display_render="Move Hotspot"),
}


def python_round(effect, frame):
    """Milliseconds per frame over FRAMES frames."""
    start = time.process_time()
    for n in range(FRAMES):
        effect(frame, n % CLIP, out=frame)
    return (time.process_time() - start) * 1000 / FRAMES


def cpp_round(bench):
    """Milliseconds per frame of each effect, by name."""
    report = subprocess.run(
        [bench, "--benchmark_format=json", "--benchmark_min_time=0.5"],
        check=True, capture_output=True, text=True).stdout
    return {b["name"].split("/")[1]: b["cpu_time"] for b in json.loads(report)["benchmarks"]}


def main(build):
    bench = str(pathlib.Path(build) / "bench" / "hosted_frame_bench")
    rng = np.random.default_rng(1)
    frame = rng.integers(0, 256, (1080, 1920, 4), dtype=np.uint8)
    effects = {name: lumov.Effect(name, clip=CLIP, **settings)
               for name, settings in SETTINGS.items()}
    python = {name: [] for name in SETTINGS}
    cpp = {name: [] for name in SETTINGS}
    for _ in range(ROUNDS):
        for name, ms in cpp_round(bench).items():
            cpp[name].append(ms)
        for name, effect in effects.items():
            python[name].append(python_round(effect, frame))
    print(f"{'effect':<12} {'C++ ms':>8} {'Python ms':>10} {'ratio':>6}  (medians of {ROUNDS} rounds)")
    for name in SETTINGS:
        c, p = statistics.median(cpp[name]), statistics.median(python[name])
        print(f"{name:<12} {c:8.2f} {p:10.2f} {p / c:6.3f}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build")
