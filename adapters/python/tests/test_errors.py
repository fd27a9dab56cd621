"""Bad input raises an exception that says what is wrong, and changes nothing."""

import threading

import numpy as np
import pytest

import lumov

FRAME = np.zeros((8, 10, 4), np.uint8)


def hotspot(**parameters):
    return lumov.Effect("Hotspot", **parameters)


def reverse_of(frames, clip=None):
    return lambda: list(lumov.Effect("Reverse", clip=clip).render(frames))


BAD = [
    ("float frame", lambda: hotspot()(FRAME.astype(np.float32)), TypeError, "dtype uint8, not float32"),
    ("not an array", lambda: hotspot()([[1, 2]]), TypeError, "must be a NumPy array, not list"),
    ("two dimensions", lambda: hotspot()(FRAME[..., 0]), ValueError, "not of shape (8, 10)"),
    ("two channels", lambda: hotspot()(FRAME[..., :2]), ValueError, "3 channels (BGR) or 4 (BGRA), not 2"),
    ("empty frame", lambda: hotspot()(FRAME[:0]), ValueError, "holds no picture"),
    ("unknown effect", lambda: lumov.Effect("Blur"), ValueError, "no effect \"Blur\""),
    ("unknown info", lambda: lumov.info("Blur"), ValueError, "no effect \"Blur\""),
    ("unknown parameter", lambda: hotspot(x_pos=1), TypeError,
     "Hotspot has no parameter \"x_pos\" (its parameters: x_position (\"X-Position\")"),
    ("number out of range", lambda: hotspot(x_position=500), ValueError,
     "\"X-Position\" takes a number from -100 to 100, not 500"),
    ("number as text", lambda: hotspot(radius="wide"), ValueError, "not 'wide'"),
    ("unknown choice", lambda: lumov.Effect("Mirror", vertical_type="Sideways"), ValueError,
     "\"Vertical type\" takes one of 0 \"None\""),
    ("choice index", lambda: lumov.Effect("Mirror", vertical_type=4), ValueError, "not 4"),
    ("on/off word", lambda: hotspot(transition="maybe"), ValueError, "on or off"),
    ("value of a wrong type", lambda: hotspot(radius=[10]), TypeError, "not a list"),
    ("negative key frame", lambda: hotspot(radius={-1: 20}), ValueError, "frame numbers from 0, not -1"),
    ("no key frames", lambda: hotspot(radius={}), ValueError, "no key frames"),
    ("frame after the clip", lambda: hotspot(clip=5)(FRAME, 5), IndexError,
     "frame 5 is outside the clip of 5 frames (0 to 4)"),
    ("negative frame", lambda: hotspot()(FRAME, -1), IndexError, "frame -1 is outside the clip"),
    ("bad clip", lambda: lumov.Clip(0), ValueError, "1 to 2147483647 frames, not 0"),
    ("bad field order", lambda: lumov.Clip(3, fields="interlaced"), ValueError, "\"top_first\""),
    ("bad rate", lambda: lumov.Clip(3, rate=0), ValueError, "above 0"),
    ("out of another shape", lambda: hotspot()(FRAME, out=FRAME[1:].copy()), ValueError,
     "out is 7 x 10 x 4, not 8 x 10 x 4"),
    ("out of another dtype", lambda: hotspot()(FRAME, out=FRAME.astype(np.int8)), TypeError,
     "out must have dtype uint8"),
    ("moving spot without a clip", lambda: lumov.Effect("HotspotMove", display_render=2)(FRAME),
     ValueError, "HotspotMove needs the clip's length"),
    ("Reverse without its clip", lambda: lumov.Effect("Reverse")(FRAME), TypeError,
     "render the clip with effect.render(frames)"),
    ("Reverse of nothing", reverse_of([]), ValueError, "no frames given"),
    ("Reverse of frames of two sizes", reverse_of([FRAME, FRAME[1:]]), ValueError,
     "frame 1 of the clip is 7 x 10 x 4, not 8 x 10 x 4 as the current frame"),
    ("Reverse of a clip of another length", reverse_of([FRAME] * 3, clip=4), ValueError,
     "the clip has 4 frames, not 3"),
    ("Reverse of a function without the clip", reverse_of(lambda n: FRAME), ValueError,
     "need the clip's length"),
    ("Reverse of a number", reverse_of(7), TypeError, "a sequence of frames"),
    # Rows of 2 GiB: the array is never touched, its pages never made.
    ("size no image takes", lambda: hotspot()(np.zeros((1, 1 << 29, 4), np.uint8)), ValueError,
     "no frame of 536870912x1 at 32 bits"),
]


@pytest.mark.parametrize("call,error,message", [case[1:] for case in BAD],
                         ids=[case[0] for case in BAD])
def test_bad_input_raises(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_read_only_out_is_refused_and_left_alone():
    out = np.full_like(FRAME, 7)
    out.setflags(write=False)
    with pytest.raises(ValueError, match="out is read-only"):
        hotspot()(FRAME + 1, out=out)
    assert (out == 7).all()


def test_refused_value_changes_no_parameter():
    effect = hotspot(radius=40)
    with pytest.raises(ValueError):
        effect.set(radius=50, intensity=1000)
    assert effect.parameters["radius"] == 40.0
    assert effect.parameters["intensity"] == 25.0


def test_exception_of_a_frame_function_reaches_the_script():
    def frame(n):
        if n == 2:
            raise KeyError("no frame 2 here")
        return FRAME

    effect = lumov.Effect("Reverse", clip=3)
    with pytest.raises(KeyError, match="no frame 2 here"):
        list(effect.render(frame))
    # The effect renders again afterwards.
    assert len(list(effect.render([FRAME] * 3))) == 3


def test_one_effect_object_refuses_a_second_thread():
    # While one thread renders through Reverse (held inside its frame function), another thread's
    # call on the same object is refused, and another effect object renders meanwhile.
    inside = threading.Event()
    leave = threading.Event()
    effect = lumov.Effect("Reverse", clip=2)
    other = lumov.Effect("Reverse", clip=2)

    def frame(n):
        inside.set()
        leave.wait(10)
        return FRAME

    worker = threading.Thread(target=lambda: list(effect.render(frame)))
    worker.start()
    try:
        assert inside.wait(10)
        with pytest.raises(RuntimeError, match="in use by another thread"):
            list(effect.render([FRAME, FRAME]))
        with pytest.raises(RuntimeError, match="in use by another thread"):
            effect.set()
        assert len(list(other.render([FRAME, FRAME]))) == 2
        assert len(list(lumov.Effect("Hotspot").render([FRAME]))) == 1
    finally:
        leave.set()
        worker.join()
    assert len(list(effect.render([FRAME, FRAME]))) == 2


def test_effects_render_on_several_threads():
    frames = [np.full((64, 64, 4), n, np.uint8) for n in range(8)]
    names = ["Mirror", "Multiple", "Hotspot", "HotspotMove"]
    expected = {name: [lumov.Effect(name)(f) for f in frames] for name in names}
    results = {}

    def work(name):
        effect = lumov.Effect(name)
        results[name] = [effect(f) for f in frames * 20][: len(frames)]

    threads = [threading.Thread(target=work, args=(name,)) for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for name in names:
        assert all(np.array_equal(a, b) for a, b in zip(results[name], expected[name])), name
