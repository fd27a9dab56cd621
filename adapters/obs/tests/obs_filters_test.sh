#!/usr/bin/env bash
# The OBS module in a headless libobs (OpenGL under Xvfb, Mesa's llvmpipe): each case puts a
# filter on OBS's media source and on its image source, reads back what OBS draws, BGRA, and
# compares it byte for byte with `lumov render` of the same picture with the same settings.
# Usage: obs_filters_test.sh LUMOV OBS_HOST OBS_MODULE INPUT_DIR CASE; the case "inputs" makes
# the inputs of the others in INPUT_DIR.
set -euo pipefail
lumov=$1 host=$2 module=$3 inputs=$4 case=$5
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

# A raw BGRA picture file as a lossless clip lumov reads.
raw_to_clip() {
  ffmpeg_quiet -f rawvideo -pix_fmt bgra -s "$size" -framerate 25 -i "$1" -c:v ffv1 -pix_fmt bgra "$2"
}

# on_moving "LUMOV ARGUMENTS" FILTER "KEY=VALUE..." : every picture OBS draws of the playing clip
# through the filter is lumov's render of one of its frames, at least 10 different ones, with the
# clip's own alpha.
on_moving() {
  local input=$inputs/moving.mkv
  # shellcheck disable=SC2086
  "$lumov" -q render $1 -i "$input" -o "$work/lumov.mkv"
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
  # shellcheck disable=SC2086
  "$lumov" -q render $2 -i "$work/plain.mkv" -o "$work/lumov.mkv"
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
  "$lumov" -q render $1 -i "$inputs/still.png" -o "$work/direct.mkv"
  obs --source "image:$inputs/still.png" --filter "$2" $3 --frames 1 --output "$work/obs.raw" >/dev/null
  [ "$(raw_md5 "$work/obs.raw")" = "$(file_md5 "$work/direct.mkv")" ] ||
    fail "OBS's picture of the image through $2 differs from lumov's render of the file"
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
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
echo ok
