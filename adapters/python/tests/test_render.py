"""Frames rendered through the Python module are those of `lumov render`, whatever the layout of
the arrays they come in."""

import numpy as np
import pytest

import lumov
from conftest import make_clip

COUNT = 6

# Every effect with settings that reach its branches; key frames over the clip.
CASES = [
    ("Mirror", "progressive", dict(vertical_type="Left frame side", horizontal_type=2)),
    ("Mirror", "top_first", dict(vertical_type="Complete frame", horizontal_type="Complete frame")),
    ("Multiple", "progressive", dict(number_of_blocks={0: 2, 5: 7}, frame_size=30,
                                     frame_color_red=200, frame_color_blue=40)),
    ("Hotspot", "progressive", dict(x_position={0: -100, 5: 100}, radius=40,
                                    inside_black_white=True, intensity=-60)),
    ("Hotspot", "progressive", dict(outside_black_white=True, transition=False, y_position=30)),
    ("HotspotMove", "progressive", dict(display_render="Move Hotspot", x_start_position=-50,
                                        x_end_position=60, y_end_position={0: -20, 5: 40},
                                        radius=30)),
    ("Reverse", "progressive", {}),
    ("Reverse", "top_first", {}),
    ("Reverse", "bottom_first", {}),
]


def render_all(effect, frames):
    if effect.name == "Reverse":
        return list(effect.render(frames))
    return [effect(frame, n) for n, frame in enumerate(frames)]


@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("name,fields,parameters", CASES)
def test_frames_equal_lumov_render(render_with_tool, name, fields, parameters, channels):
    frames = make_clip(COUNT, channels=channels)
    effect = lumov.Effect(name, clip=lumov.Clip(COUNT, fields=fields), **parameters)
    rendered = render_all(effect, frames)
    expected = render_with_tool(name, frames, fields, **parameters)
    assert len(rendered) == len(expected) == COUNT
    for n, (got, want) in enumerate(zip(rendered, expected)):
        assert np.array_equal(got[..., :3], want), f"frame {n}"
        if channels == 4:
            assert np.array_equal(got[..., 3], frames[n, ..., 3]), f"fourth bytes of frame {n}"


def test_reverse_plays_frames_backwards():
    frames = make_clip(COUNT)
    shown = list(lumov.Effect("Reverse").render(frames))
    for n, frame in enumerate(shown):
        assert np.array_equal(frame[..., :3], frames[COUNT - 1 - n, ..., :3]), f"frame {n}"


def test_reverse_interlaced_takes_a_field_from_the_neighbour():
    # Backwards in time, the second field of a shown frame is older than its first: each field
    # comes from a different source frame, neither of them the frame shown unchanged.
    frames = make_clip(COUNT)
    shown = list(lumov.Effect("Reverse", clip=lumov.Clip(COUNT, fields="top_first"))
                 .render(frames))
    progressive = list(lumov.Effect("Reverse").render(frames))
    assert any(not np.array_equal(a, b) for a, b in zip(shown, progressive))


@pytest.mark.parametrize("kind", ["array", "list", "function"])
def test_reverse_reads_any_sequence(kind):
    frames = make_clip(COUNT)
    source = {"array": frames, "list": list(frames), "function": lambda n: frames[n]}[kind]
    effect = lumov.Effect("Reverse", clip=COUNT, )
    expected = list(lumov.Effect("Reverse").render(frames))
    got = list(effect.render(source))
    assert all(np.array_equal(a, b) for a, b in zip(got, expected))


def padded(frame):
    """The frame as part of a larger array: its rows padded."""
    height, width, channels = frame.shape
    big = np.zeros((height + 4, width + 9, channels), np.uint8)
    big[2:-2, 3:-6] = frame
    return big[2:-2, 3:-6]


def reversed_rows(frame):
    """The frame stored bottom row first: a negative row stride."""
    return np.ascontiguousarray(frame[::-1])[::-1]


def reversed_pixels(frame):
    """Pixels stored right to left: a negative pixel stride, which is copied."""
    return np.ascontiguousarray(frame[:, ::-1])[:, ::-1]


def fortran(frame):
    return np.asfortranarray(frame)


def read_only(frame):
    frame = frame.copy()
    frame.setflags(write=False)
    return frame


LAYOUTS = [padded, reversed_rows, reversed_pixels, fortran, read_only]


@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("layout", LAYOUTS, ids=lambda f: f.__name__)
def test_any_layout_renders_as_contiguous(layout, channels):
    frame = make_clip(1, channels=channels)[0]
    effect = lumov.Effect("Hotspot", x_position=30, inside_black_white=True)
    expected = effect(frame)
    arranged = layout(frame)
    assert np.array_equal(arranged, frame)
    assert np.array_equal(effect(arranged), expected)
    assert np.array_equal(arranged, frame), "the frame given is left as it was"


@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("layout", [padded, reversed_rows, reversed_pixels, fortran],
                         ids=lambda f: f.__name__)
def test_out_of_any_layout(layout, channels):
    frame = make_clip(1, channels=channels)[0]
    effect = lumov.Effect("Mirror", vertical_type="Right frame side")
    expected = effect(frame)
    out = layout(np.zeros_like(frame))
    assert effect(frame, out=out) is out
    assert np.array_equal(out[..., :3], expected[..., :3])
    if channels == 4:
        assert np.array_equal(out[..., 3], frame[..., 3])


@pytest.mark.parametrize("channels", [4, 3])
def test_in_place(channels):
    frame = make_clip(1, channels=channels)[0]
    effect = lumov.Effect("Multiple", number_of_blocks=3)
    expected = effect(frame)
    effect(frame, out=frame)
    assert np.array_equal(frame, expected)


def test_overlapping_out_is_rendered_from_the_frame_as_given():
    frames = make_clip(1)[0]
    frame = np.concatenate([frames, frames], axis=1)
    effect = lumov.Effect("Mirror", horizontal_type="Top frame side")
    expected = effect(frame[:, :60])
    effect(frame[:, :60], out=frame[:, 10:70])
    assert np.array_equal(frame[:, 10:70], expected)


@pytest.mark.parametrize("channels", [4, 3])
def test_new_arrays_and_out_arrays_alternate(channels):
    # A new frame of 3-byte pixels is written by the effect itself; the effect's own output
    # picture must serve the frames given `out` between them.
    frames = make_clip(COUNT, channels=channels)
    settings = dict(number_of_blocks={0: 2, COUNT - 1: 6})
    expected = [lumov.Effect("Multiple", **settings)(frame, n, out=np.empty_like(frame))
                for n, frame in enumerate(frames)]
    effect = lumov.Effect("Multiple", **settings)
    got = [effect(frame, n) if n % 2 else effect(frame, n, out=np.empty_like(frame))
           for n, frame in enumerate(frames)]
    assert all(np.array_equal(a, b) for a, b in zip(got, expected))
