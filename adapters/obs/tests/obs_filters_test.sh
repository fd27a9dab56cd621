#!/usr/bin/env bash
# The OBS module in a headless libobs (OpenGL under Xvfb, Mesa's llvmpipe): each case puts a
# filter on OBS's media source and on its image source, reads back what OBS draws, BGRA, and
# compares it byte for byte with `lumov render` of the same picture with the same settings.
# Usage: obs_filters_test.sh LUMOV OBS_HOST OBS_MODULE REFUSING_DIR INPUT_DIR CASE, where
# REFUSING_DIR holds a LumovMirror.fex that refuses pictures whose first byte is 255; the case
# "inputs" makes the inputs of the others in INPUT_DIR.
set -euo pipefail
lumov=$1 host=$2 module=$3 refusing=$4 inputs=$5 case=$6
. "$(dirname "$0")/../../../tests/shell_common.sh"
need ffmpeg
need xvfb-run
size=128x96

# obs ARGUMENTS...: the host under its own X server, its log in $work/obs.log; prints the size of
# the pictures. The host fails when libobs holds allocations after its shutdown.
obs() {
  xvfb-run -a -s "-screen 0 640x480x24" "$host" "$module" "$@" 2>"$work/obs.log" || {
    tail -n 30 "$work/obs.log" >&2
    fail "the headless OBS failed: $*"
  }
}

# The MD5 sums of the RGB pictures of BGRA frames of $size in a raw file, one a line; of their
# alpha planes with "alpha".
raw_md5() {
  local filter=null
  [ "${2:-}" != alpha ] || filter=alphaextract
  ffmpeg_quiet -f rawvideo -pix_fmt bgra -s "$size" -i "$1" -vf "$filter" -f framemd5 \
    -pix_fmt "$([ "$filter" = null ] && echo rgb24 || echo gray)" - | grep -v '^#' |
    awk -F, '{ print $6 }'
}
# The same of a file ffmpeg reads.
file_md5() {
  ffmpeg_quiet -i "$1" -map 0:v -f framemd5 -pix_fmt rgb24 - | grep -v '^#' | awk -F, '{ print $6 }'
}
alpha_md5() {
  ffmpeg_quiet -i "$1" -map 0:v -vf alphaextract -f framemd5 -pix_fmt gray - | grep -v '^#' |
    awk -F, '{ print $6 }'
}

# lumov_render "ARGUMENTS" INPUT OUTPUT: lumov render with its arguments as on a command line.
lumov_render() {
  local arguments=${1//$'\n'/ }
  eval "\"\$lumov\" -q render $arguments -i \"\$2\" -o \"\$3\""
}

# A raw BGRA picture file as a lossless clip lumov reads.
raw_to_clip() {
  ffmpeg_quiet -f rawvideo -pix_fmt bgra -s "$size" -framerate 25 -i "$1" -c:v ffv1 -pix_fmt bgra "$2"
}

# on_moving "LUMOV ARGUMENTS" FILTER "KEY=VALUE..." : every picture OBS draws of the playing clip
# through the filter is lumov's render of one of its frames, at least 10 different ones, with the
# clip's own alpha.
on_moving() {
  local input=$inputs/moving.mkv
  lumov_render "$1" "$input" "$work/lumov.mkv"
  file_md5 "$work/lumov.mkv" | sort -u >"$work/lumov.md5"
  file_md5 "$input" | sort -u >"$work/input.md5"
  comm -12 "$work/lumov.md5" "$work/input.md5" | grep -q . && fail "the settings leave frames unchanged"
  # shellcheck disable=SC2086
  obs --source "media:$input" --filter "$2" $3 --frames 30 --output "$work/obs.raw" >/dev/null
  raw_md5 "$work/obs.raw" >"$work/obs.md5"
  local strays
  strays=$(sort -u "$work/obs.md5" | comm -23 - "$work/lumov.md5" | wc -l)
  [ "$strays" -eq 0 ] || fail "$strays of OBS's pictures through $2 are no frame of lumov's render"
  [ "$(sort -u "$work/obs.md5" | wc -l)" -ge 10 ] || fail "OBS played fewer than 10 frames"
  [ "$(raw_md5 "$work/obs.raw" alpha | sort -u)" = "$(alpha_md5 "$input" | sort -u)" ] ||
    fail "the alpha channel through $2 is not the clip's"
  echo "media: $(wc -l <"$work/obs.md5") pictures through $2, each a frame of lumov's render"
}

# on_still SOURCE "LUMOV ARGUMENTS" FILTER "KEY=VALUE..." : the pictures OBS draws of a source
# showing one picture through the filter are lumov's render of what OBS draws of it without.
on_still() {
  obs --source "$1" --frames 1 --output "$work/plain.raw" >/dev/null
  raw_to_clip "$work/plain.raw" "$work/plain.mkv"
  lumov_render "$2" "$work/plain.mkv" "$work/lumov.mkv"
  # shellcheck disable=SC2086
  obs --source "$1" --filter "$3" $4 --frames 3 --output "$work/obs.raw" >/dev/null
  local expected
  expected=$(file_md5 "$work/lumov.mkv")
  [ "$expected" != "$(file_md5 "$work/plain.mkv")" ] || fail "the settings leave the picture unchanged"
  [ "$(raw_md5 "$work/obs.raw" | sort -u)" = "$expected" ] ||
    fail "OBS's pictures of $1 through $3 differ from lumov's render"
  echo "$1: 3 pictures through $3, each lumov's render"
}

# check "LUMOV ARGUMENTS" FILTER "KEY=VALUE...": on the playing clip, the image and the clips of
# one picture in the formats OBS takes from decoders without converting them.
check() {
  on_moving "$@"
  on_still "image:$inputs/still.png" "$@"
  local clip
  for clip in still_i420.mkv still_nv12.nut still_yuy2.nut; do
    on_still "media:$inputs/$clip" "$@"
  done
  # The image is the clip's picture, which OBS shows as it is: lumov's render of the file itself.
  lumov_render "$1" "$inputs/still.png" "$work/direct.mkv"
  obs --source "image:$inputs/still.png" --filter "$2" $3 --frames 1 --output "$work/obs.raw" >/dev/null
  [ "$(raw_md5 "$work/obs.raw")" = "$(file_md5 "$work/direct.mkv")" ] ||
    fail "OBS's picture of the image through $2 differs from lumov's render of the file"
}

# moving_spot SOURCE AT_END "POSITIONS" [HOST ARGUMENTS]: HotspotMove with a clip of 0.4 s, 10
# frames at OBS's 25 per second (unless the arguments change them): the k-th picture OBS draws from the source's showing on is
# lumov's render of frame POSITIONS[k] of a 10-frame clip of the picture.
moving_spot() {
  local settings='-p "Display/Render:=Move Hotspot" -p "X-Start Position=-80" -p "Y-Start Position=-40"
    -p "X-End Position=70" -p "Y-End Position=50" -p Radius=30 -p "Outside: Black/White=on"'
  lumov_render "hotspotmove --frames 0:9 $settings" "$inputs/still.mkv" "$work/lumov.mkv"
  mapfile -t expected < <(file_md5 "$work/lumov.mkv")
  [ ${#expected[@]} -eq 10 ] || fail "lumov rendered ${#expected[@]} frames, not 10"
  obs --source "$1" --filter lumov_hotspotmove display_render=2 x_start_position=-80 \
    y_start_position=-40 x_end_position=70 y_end_position=50 radius=30 outside_black_white=1 \
    clip_seconds=0.4 at_end="$2" --frames 25 ${4:-} --output "$work/obs.raw" >/dev/null
  mapfile -t drawn < <(raw_md5 "$work/obs.raw")
  local k=0 position
  for position in $3; do
    [ "${drawn[k]}" = "${expected[position]}" ] ||
      fail "$1, at the end $2: picture $k is not lumov's frame $position"
    k=$((k + 1))
  done
  [ $k -eq ${#drawn[@]} ] || fail "the case lists $k positions for ${#drawn[@]} pictures"
  echo "$1, at the end $2: the spot moves as in lumov's render"
}

# no_effect DIR IMAGE: with the effects' modules looked for in DIR only, the filter draws the image
# as it is, and OBS's log names the module.
no_effect() {
  obs --source "image:$2" --frames 2 --output "$work/plain.raw" >/dev/null
  LUMOV_PLUGIN_PATH=$1 obs --source "image:$2" --filter lumov_mirror --frames 2 \
    --output "$work/obs.raw" >/dev/null
  cmp -s "$work/plain.raw" "$work/obs.raw" || fail "the filter without its effect changed the picture"
  grep -q "LumovMirror.fex" "$work/obs.log" || fail "OBS's log does not name the module"
  grep "LumovMirror.fex" "$work/obs.log"
}

case $case in
  inputs)
    # 50 frames at 25 per second with an alpha channel from 0 at the left to 254 at the right;
    # one picture of it as a PNG (opaque) and as clips in I420, NV12 and YUY2.
    mkdir -p "$inputs"
    ffmpeg_quiet -f lavfi -i "testsrc2=size=$size:rate=25:duration=2" \
      -vf "format=bgra,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='2*X'" -c:v ffv1 -pix_fmt bgra \
      "$inputs/moving.mkv"
    ffmpeg_quiet -f lavfi -i "testsrc2=size=$size:rate=25:duration=1" -frames:v 1 \
      -pix_fmt rgb24 "$inputs/still.png"
    ffmpeg_quiet -loop 1 -framerate 25 -i "$inputs/still.png" -frames:v 50 -c:v ffv1 \
      -pix_fmt bgra "$inputs/still.mkv"
    ffmpeg_quiet -loop 1 -framerate 25 -i "$inputs/still.png" -frames:v 50 -c:v ffv1 \
      -pix_fmt yuv420p "$inputs/still_i420.mkv"
    ffmpeg_quiet -loop 1 -framerate 25 -i "$inputs/still.png" -frames:v 50 -c:v rawvideo \
      -pix_fmt nv12 "$inputs/still_nv12.nut"
    ffmpeg_quiet -loop 1 -framerate 25 -i "$inputs/still.png" -frames:v 50 -c:v rawvideo \
      -pix_fmt yuyv422 "$inputs/still_yuy2.nut"
    ;;
  mirror)
    check 'mirror -p "Vertical type=1" -p "Horizontal type=3"' lumov_mirror \
      'vertical_type=1 horizontal_type=3'
    ;;
  multiple)
    check 'multiple -p "Number of Blocks=3" -p "Frame Size=50" -p "Frame Color Red=255"
      -p "Frame Color Green=128"' lumov_multiple \
      'number_of_blocks=3 frame_size=50 frame_color_red=255 frame_color_green=128'
    ;;
  hotspot)
    check 'hotspot -p X-Position=-50 -p Y-Position=25 -p Radius=55 -p Intensity=-50
      -p "Inside: Black/White=on" -p Transition=off' lumov_hotspot \
      'x_position=-50 y_position=25 radius=55 intensity=-50 inside_black_white=1 transition=0'
    # Values outside a range are held to it.
    on_still "image:$inputs/still.png" 'hotspot -p X-Position=-100 -p Radius=100 -p Intensity=100' \
      lumov_hotspot 'x_position=-500 radius=1000 intensity=250'
    ;;
  hotspotmove)
    for source in "image:$inputs/still.png" "media:$inputs/still.mkv"; do
      moving_spot "$source" 0 "0 1 2 3 4 5 6 7 8 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9"
      moving_spot "$source" 1 "0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4"
      moving_spot "$source" 2 "0 1 2 3 4 5 6 7 8 9 8 7 6 5 4 3 2 1 0 1 2 3 4 5 6"
    done
    # The clip's frames are counted at OBS's frame rate: 0.2 s at 50 per second.
    moving_spot "image:$inputs/still.png" 2 "0 1 2 3 4 5 6 7 8 9 8 7 6 5 4 3 2 1 0 1 2 3 4 5 6" \
      "--fps 50 clip_seconds=0.2"
    # Shown again, the clip starts again.
    moving_spot "image:$inputs/still.png" 0 \
      "0 1 2 3 4 5 6 7 8 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 0 1 2 3 4 5" "--again 6"
    ;;
  missing)
    mkdir "$work/none" "$work/broken"
    no_effect "$work/none" "$inputs/still.png"
    # A module cut short.
    head -c 4096 "$(dirname "$lumov")/../plugins/LumovMirror.fex" >"$work/broken/LumovMirror.fex"
    no_effect "$work/broken" "$inputs/still.png"
    # An effect that refuses the picture.
    ffmpeg_quiet -f lavfi -i "color=white:size=$size" -frames:v 1 -pix_fmt rgb24 "$work/white.png"
    no_effect "$refusing" "$work/white.png"
    grep -q "refused a picture of $size" "$work/obs.log" || fail "OBS's log does not say the effect refused"
    ;;
  properties)
    # Every parameter with its kind, range, step, default and labels (the locale's, which are the
    # effects'); Hotspot's "Future use", which has no part in the picture, left out.
    for id in lumov_mirror lumov_multiple lumov_hotspot lumov_hotspotmove; do
      obs --properties $id
    done >"$work/properties"
    diff -u - "$work/properties" <<'END' || fail "the filters' properties differ"
name|Lumo: Mirror
vertical_type|list|Vertical type||||0|0=None,1=Left frame side,2=Right frame side,3=Complete frame
horizontal_type|list|Horizontal type||||0|0=None,1=Top frame side,2=Bottom frame side,3=Complete frame
name|Lumo: Multiple
number_of_blocks|int|Number of Blocks|2|10|1|2|
frame_size|int|Frame Size|0|100|1|0|
frame_color_red|int|Frame Color Red|0|255|1|0|
frame_color_green|int|Frame Color Green|0|255|1|0|
frame_color_blue|int|Frame Color Blue|0|255|1|0|
name|Lumo: Hotspot
x_position|float|X-Position|-100|100|0.1|0|
y_position|float|Y-Position|-100|100|0.1|0|
radius|float|Radius|10|100|0.1|25|
intensity|float|Intensity|-100|100|0.1|25|
inside_black_white|bool|Inside: Black/White||||0|
outside_black_white|bool|Outside: Black/White||||0|
transition|bool|Transition||||1|
name|Lumo: HotspotMove
display_render|list|Display/Render:||||0|0=Start Position,1=End Position,2=Move Hotspot
x_start_position|float|X-Start Position|-100|100|0.1|0|
y_start_position|float|Y-Start Position|-100|100|0.1|0|
x_end_position|float|X-End Position|-100|100|0.1|0|
y_end_position|float|Y-End Position|-100|100|0.1|0|
radius|float|Radius|10|100|0.1|25|
intensity|float|Intensity|-100|100|0.1|25|
inside_black_white|bool|Inside: Black/White||||0|
outside_black_white|bool|Outside: Black/White||||0|
transition|bool|Transition||||1|
clip_seconds|float|Clip length|0.1|3600|0.1|10|
at_end|list|At the clip's end||||0|0=Stay at the end position,1=Start again,2=Go back and forth
END
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
echo ok
