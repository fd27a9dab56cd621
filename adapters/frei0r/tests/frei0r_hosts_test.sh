#!/usr/bin/env bash
# The frei0r filters inside the real hosts: ffmpeg's frei0r filter, melt and gst-launch-1.0 render
# a lossless clip through a filter and must give exactly the frames that `lumov render` gives with
# the same settings. Usage: frei0r_hosts_test.sh LUMOV FILTER_DIR BUILD_DIR CASE
set -euo pipefail
lumov=$1 filters=$2 build=$3 case=$4
. "$(dirname "$0")/../../../tests/shell_common.sh"
export FREI0R_PATH=$filters
export GST_REGISTRY=$work/gst-registry.bin

# A lossless clip of SIZE and FRAMES at 25 frames per second: in.mkv, and in.bgra raw.
make_clip() {
  ffmpeg_quiet -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$2" -c:v ffv1 -pix_fmt bgr0 \
    "$work/in.mkv"
  ffmpeg_quiet -i "$work/in.mkv" -f rawvideo -pix_fmt bgra "$work/in.bgra"
}

# lumov render EFFECT with its arguments: ref.rgb.
reference() {
  "$lumov" -q render "$@" -i "$work/in.mkv" -o "$work/ref.mkv"
  rgb "$work/ref.mkv" "$work/ref.rgb"
}

# ffmpeg's frei0r filter, with other filters BEFORE and AFTER it when given: ffmpeg.rgb.
through_ffmpeg() {
  ffmpeg_quiet -i "$work/in.mkv" -vf "${3:-}frei0r=filter_name=$1:filter_params=$2${4:-}" \
    -f rawvideo -pix_fmt rgb24 "$work/ffmpeg.rgb"
}

# melt with the filter and its properties; extra consumer properties from MELT_CONSUMER.
through_melt() {
  local filter=$1
  shift
  melt -silent -quiet "$work/in.mkv" -filter "frei0r.$filter" "$@" \
    -consumer "avformat:$work/melt.mkv" vcodec=ffv1 pix_fmt=bgr0 an=1 ${MELT_CONSUMER:-}
  rgb "$work/melt.mkv" "$work/melt.rgb"
}

# gst-launch-1.0 with the frei0r element and its properties, on the raw clip: gst.rgb.
through_gst() {
  local element=$1 size=$2
  shift 2
  gst-launch-1.0 -q filesrc location="$work/in.bgra" \
    ! rawvideoparse width="${size%x*}" height="${size#*x}" format=bgra framerate=25/1 \
    ! "$element" "$@" ! videoconvert ! video/x-raw,format=RGB \
    ! filesink location="$work/gst.rgb"
}

same_as_reference() {
  same_frames "$work/ref.rgb" "$1" "$2"
  # The reference must differ from the input, else the comparison proves nothing.
  rgb "$work/in.mkv" "$work/in.rgb"
  ! cmp -s "$work/ref.rgb" "$work/in.rgb" || fail "the settings leave the clip unchanged"
}

# The settings of each effect, for lumov and as frei0r values in [0, 1] in the filter's order.
mirror_lumov=(mirror -p "Vertical type=1" -p "Horizontal type=3")
mirror_ffmpeg="0.3333333333|1"
mirror_interlaced_lumov=(mirror --fields tff -p "Vertical type=2" -p "Horizontal type=2")
mirror_interlaced_ffmpeg="0.6666666667|0.6666666667|0.5"
multiple_lumov=(multiple -p "Number of Blocks=3" -p "Frame Size=50" -p "Frame Color Red=255"
  -p "Frame Color Green=128" -p "Frame Color Blue=0")
multiple_ffmpeg="0.125|0.5|1|0.501960784313725|0"
multiple_melt=(0=0.125 1=0.5 2=1 3=0.501960784313725 4=0)
hotspot_lumov=(hotspot -p X-Position=-50 -p Y-Position=25 -p Radius=55 -p Intensity=-50
  -p "Inside: Black/White=on" -p "Transition=off")
hotspot_ffmpeg="0.25|0.625|0.5|0.25|y|n|n|0.5"
# Moving over 40 frames at 25 frames per second. The time unit as the host says (FFmpeg's
# milliseconds, MLT's seconds), or given: "y" for milliseconds; "n" for seconds, which FFmpeg
# hands the filter when the frames' times are divided by 1000 before it (and restored after).
hotspotmove_lumov=(hotspotmove -p "Display/Render:=2" -p "X-Start Position=-75"
  -p "Y-Start Position=-50" -p "X-End Position=75" -p "Y-End Position=50" -p Radius=32.5
  -p Intensity=50 -p "Outside: Black/White=on" -p "Transition=off")
hotspotmove_ffmpeg="1|0.125|0.25|0.875|0.75|0.25|0.75|n|y|n|0.00004|0.025"
hotspotmove_ms_lumov=("${hotspotmove_lumov[@]}")
hotspotmove_ms_ffmpeg="$hotspotmove_ffmpeg|y"
hotspotmove_seconds_lumov=("${hotspotmove_lumov[@]}")
hotspotmove_seconds_ffmpeg="$hotspotmove_ffmpeg|n"
hotspotmove_seconds_before="settb=1/1000000,setpts=PTS/1000,"
hotspotmove_seconds_after=",setpts=PTS*1000"
hotspotmove_melt=(0=1 1=0.125 2=0.25 3=0.875 4=0.75 5=0.25 6=0.75 7=0 8=1 9=0 10=0.00004
  11=0.025)
hotspotmove_seconds_melt=("${hotspotmove_melt[@]}" 12=0)

case $case in
  ffmpeg)
    need ffmpeg
    make_clip 320x240 40
    for effect in mirror mirror_interlaced multiple hotspot hotspotmove hotspotmove_ms \
      hotspotmove_seconds; do
      lumov_settings="${effect}_lumov[@]"
      ffmpeg_settings="${effect}_ffmpeg"
      before="${effect}_before" after="${effect}_after"
      filter=lumov_${effect%_*}
      reference "${!lumov_settings}"
      through_ffmpeg "$filter" "${!ffmpeg_settings}" "${!before:-}" "${!after:-}"
      same_as_reference "$work/ffmpeg.rgb" "ffmpeg -vf frei0r=$filter ($effect)"
    done
    ;;
  melt)
    need melt
    make_clip 320x240 40
    # Negative: rendering without dropping late frames, on one and on two worker threads.
    for threads in -1 -2; do
      export MELT_CONSUMER="real_time=$threads"
      for effect in multiple hotspotmove hotspotmove_seconds; do
        lumov_settings="${effect}_lumov[@]"
        melt_settings="${effect}_melt[@]"
        filter=lumov_${effect%_seconds}
        reference "${!lumov_settings}"
        through_melt "$filter" "${!melt_settings}"
        same_as_reference "$work/melt.rgb" "melt frei0r.$filter, $effect (real_time=$threads)"
      done
    done
    ;;
  gstreamer)
    need gst-launch-1.0
    gst-inspect-1.0 frei0r >/dev/null 2>&1 || {
      echo "GStreamer's frei0r plug-in is not installed" >&2
      exit 77
    }
    make_clip 320x240 40
    reference "${mirror_lumov[@]}"
    through_gst frei0r-filter-mirror--v1-2-by-lumo- 320x240 vertical-type=0.3333333333 \
      horizontal-type=1
    same_as_reference "$work/gst.rgb" "the GStreamer element of lumov_mirror"
    # GStreamer counts time in seconds, as frei0r says.
    reference "${hotspotmove_lumov[@]}"
    through_gst frei0r-filter-hotspotmove--v1-0-by-lumo- 320x240 display-render-=1 \
      x-start-position=0.125 y-start-position=0.25 x-end-position=0.875 y-end-position=0.75 \
      radius=0.25 intensity=0.75 outside--black-white=true transition=false \
      clip-length=0.00004 frame-rate=0.025
    same_as_reference "$work/gst.rgb" "the GStreamer element of lumov_hotspotmove"
    ;;
  missing-module)
    # A filter without its module: ffmpeg fails at the instance and says so; the filter's own
    # line names the module and where it was looked for.
    need ffmpeg
    make_clip 64x48 2
    mkdir "$work/alone"
    cp "$filters/lumov_mirror.so" "$work/alone/"
    status=0
    FREI0R_PATH=$work/alone ffmpeg -nostdin -hide_banner -loglevel error -i "$work/in.mkv" \
      -vf "frei0r=filter_name=lumov_mirror:filter_params=1|1" -f null - 2>"$work/stderr" ||
      status=$?
    cat "$work/stderr"
    [ "$status" -ne 0 ] || fail "ffmpeg succeeded without the module"
    [ "$(grep -c '^lumov_mirror:' "$work/stderr")" -eq 1 ] || fail "not one line from the filter"
    grep -q "^lumov_mirror: cannot find the module LumovMirror.fex in $work/alone" \
      "$work/stderr" || fail "the line does not name the module and the folder"
    grep -q "Impossible to load frei0r instance" "$work/stderr" || fail "ffmpeg did not report it"
    ;;
  installed)
    # Installed filters find their installed modules.
    need ffmpeg
    make_clip 64x48 4
    install_build "$build"
    lib=$(find "$work/prefix" -type d -name frei0r-1)
    [ -f "$lib/lumov_mirror.so" ] || fail "no lumov_mirror.so in lib/frei0r-1"
    reference "${mirror_lumov[@]}"
    FREI0R_PATH=$lib through_ffmpeg lumov_mirror "$mirror_ffmpeg"
    same_as_reference "$work/ffmpeg.rgb" "the installed lumov_mirror"
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
