"""A script that reads a video with PyAV, renders it through Hotspot and writes it gives the frames
of `lumov render`."""

import pathlib
import subprocess
import sys

import numpy as np
import pytest

from conftest import make_clip, read_video, write_video

EXAMPLE = pathlib.Path(__file__).parents[1] / "examples" / "hotspot_video.py"


def test_pyav_script_renders_as_lumov(render_with_tool, tmp_path):
    pytest.importorskip("av")
    frames = make_clip(5, channels=3)
    source = tmp_path / "clip.mkv"
    target = tmp_path / "spot.mkv"
    write_video(frames, source)
    subprocess.run([sys.executable, str(EXAMPLE), str(source), str(target)], check=True)
    expected = render_with_tool("Hotspot", frames, x_position={0: -100, 4: 100}, radius=40)
    got = read_video(target, *frames.shape[1:3])
    assert len(got) == len(expected) == 5
    for n, (a, b) in enumerate(zip(got, expected)):
        assert np.array_equal(a, b), f"frame {n}"
