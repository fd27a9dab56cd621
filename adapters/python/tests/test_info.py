"""The effects and what they take, as `lumov info` shows them."""

import subprocess

import pytest

import lumov


def test_effects_are_listed():
    assert lumov.effects() == ["Mirror", "Multiple", "Hotspot", "HotspotMove", "Reverse"]


def test_info_of_hotspotmove():
    info = lumov.info("hotspotmove")
    assert info.display_name == "HotspotMove (V1.0 by Lumo)"
    assert info.category == "Lumo Video Plugins"
    display, x_start = info.parameters[:2]
    assert (display.index, display.label, display.name, display.kind) == (
        0, "Display/Render:", "display_render", "choice")
    assert display.choices == ["Start Position", "End Position", "Move Hotspot"]
    assert display.default == "Start Position"
    assert (x_start.kind, x_start.minimum, x_start.maximum, x_start.step, x_start.default) == (
        "real", -100.0, 100.0, 0.1, 0.0)
    assert display.minimum is None
    assert lumov.info("Reverse").parameters == []


@pytest.mark.parametrize("name", lumov.effects())
def test_info_agrees_with_lumov_info(lumov_tool, name):
    shown = subprocess.run([lumov_tool, "info", name], check=True, capture_output=True,
                           text=True).stdout
    info = lumov.info(name)
    assert shown.splitlines()[0] == info.display_name
    assert info.class_id in shown and info.version in shown
    for parameter in info.parameters:
        assert f'{parameter.index}   {parameter.label}' in shown or \
            f'{parameter.label}  ' in shown, parameter.label
        for choice in parameter.choices:
            assert f'"{choice}"' in shown
    assert str(info).startswith(info.display_name)


def test_parameters_by_keyword_label_or_index():
    by_keyword = lumov.Effect("Hotspot", x_position=-50, inside_black_white="on")
    by_label = lumov.Effect("Hotspot", **{"X-Position": -50, "Inside: Black/White": True})
    by_index = lumov.Effect("Hotspot", **{"0": -50, "4": 1})
    assert by_keyword.parameters == by_label.parameters == by_index.parameters
    assert by_keyword.parameters["inside_black_white"] is True


def test_numpy_scalars_are_numbers():
    import numpy as np
    effect = lumov.Effect("Hotspot", radius={np.int64(0): np.float32(20.5), np.uint8(9): np.int16(60)},
                          transition=np.bool_(False))
    assert effect.parameters == dict(effect.parameters, radius={0: 20.5, 9: 60.0}, transition=False)


def test_key_frames_interpolate_as_lumov_render():
    effect = lumov.Effect("Multiple", number_of_blocks={10: 2, 20: 7}, frame_size={0: 0, 10: 50},
                          frame_color_red=200)
    assert effect.values(0)["number_of_blocks"] == 2
    assert effect.values(15)["number_of_blocks"] == 5  # 4.5 rounded half away from 0
    assert effect.values(25)["number_of_blocks"] == 7
    assert effect.values(5)["frame_size"] == 25
    effect.set(number_of_blocks=None)
    assert effect.parameters["number_of_blocks"] == lumov.info("Multiple").parameters[0].default


def test_clip_and_repr():
    clip = lumov.Clip(100, rate="30000/1001", fields="bottom_first")
    assert (clip.length, clip.rate.numerator, clip.rate.denominator, clip.fields) == (
        100, 30000, 1001, "bottom_first")
    effect = lumov.Effect("Hotspot", clip=clip, radius=40)
    assert repr(effect) == ("lumov.Effect('Hotspot', clip=lumov.Clip(100, rate='30000/1001', "
                            "fields='bottom_first'), radius=40.0)")
    effect.clip = 12
    assert effect.clip.length == 12
    effect.clip = None
    assert effect.clip is None
