"""What the tests of the Python module share: clips made here, written and read back with ffmpeg,
and renders of the same clips by the lumov tool."""

import os
import subprocess

import numpy as np
import pytest

import lumov

RATE = 25


def make_clip(count, height=46, width=70, channels=4, seed=1):
    """`count` frames of gradients and noise, a different picture in every frame and field."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    frames = np.empty((count, height, width, channels), np.uint8)
    for n in range(count):
        for c in range(3):
            frames[n, ..., c] = (x * (c + 1) * 3 + y * (5 - c) + n * 37) % 256
        frames[n, ..., :3] ^= rng.integers(0, 32, (height, width, 3), dtype=np.uint8)
        if channels == 4:
            frames[n, ..., 3] = rng.integers(0, 256, (height, width), dtype=np.uint8)
    return frames


def write_video(frames, path, fields="progressive"):
    """Writes BGR(A) frames losslessly (FFV1, bgr0) with the field order given."""
    count, height, width, channels = frames.shape
    order = {"progressive": "progressive", "top_first": "tt", "bottom_first": "bb"}[fields]
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo",
         "-pix_fmt", "bgra" if channels == 4 else "bgr24", "-s", f"{width}x{height}",
         "-r", str(RATE), "-i", "-", "-c:v", "ffv1", "-pix_fmt", "bgr0",
         "-field_order", order, str(path)],
        input=np.ascontiguousarray(frames).tobytes(), check=True)


def read_video(path, height, width):
    """Every frame of a file as BGR."""
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
        check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)


def option_value(value):
    """A Python value as `lumov render -p` writes it."""
    if isinstance(value, dict):
        return ",".join(f"{option_value(v)}@{frame}" for frame, v in sorted(value.items()))
    if isinstance(value, bool):
        return "on" if value else "off"
    return str(value)


@pytest.fixture(scope="session")
def lumov_tool():
    tool = os.environ.get("LUMOV_BIN")
    if not tool or not os.path.exists(tool):
        pytest.skip("the lumov tool is not built (LUMOV_BIN)")
    return tool


@pytest.fixture
def render_with_tool(lumov_tool, tmp_path):
    """Renders `frames` with `lumov render` at their depth: the result's frames as BGR."""

    def render(effect, frames, fields="progressive", **parameters):
        count, height, width, channels = frames.shape
        source = tmp_path / "in.mkv"
        result = tmp_path / "out.mkv"
        write_video(frames, source, fields)
        index = {p.name: p.index for p in lumov.info(effect).parameters}
        options = []
        for name, value in parameters.items():
            options += ["-p", f"{index[name]}={option_value(value)}"]
        fields_option = {"progressive": "progressive", "top_first": "tff",
                         "bottom_first": "bff"}[fields]
        subprocess.run(
            [lumov_tool, "render", effect, "-q", "-i", str(source), "-o", str(result),
             "--depth", str(channels * 8), "--fields", fields_option] + options,
            check=True)
        return read_video(result, height, width)

    return render
