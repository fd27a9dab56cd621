#!/usr/bin/env bash
# The MLT module in melt: each case renders a lossless clip through a service of the module and
# through `lumov render` with the same settings, and the frames must be the same, frame by frame.
# Usage: mlt_melt_test.sh LUMOV MLT_MODULE MLT_MODULE_DIR BUILD_DIR INPUT_DIR CASE; the case
# "inputs" makes the inputs of the others in INPUT_DIR.
set -euo pipefail
lumov=$1 module=$2 mlt_modules=$3 build=$4 inputs=$5 case=$6
. "$(dirname "$0")/../../../tests/shell_common.sh"
need melt

# MLT_REPOSITORY replaces MLT's module folder: a folder of MLT's own modules and this one.
use_module() {
  rm -rf "$work/modules"
  mkdir "$work/modules"
  ln -s "$mlt_modules"/*.so "$1" "$work/modules/"
  export MLT_REPOSITORY=$work/modules
}
use_module "$module"

# The frames of a video as MD5 sums of their RGB pictures, or of their alpha planes; the sound's
# samples.
frames() {
  ffmpeg_quiet -i "$1" -map 0:v -f framemd5 -pix_fmt rgb24 - | grep -v '^#'
}
sound() {
  ffmpeg_quiet -i "$1" -map 0:a? -f s16le - | md5sum
}
alpha() {
  ffmpeg_quiet -i "$1" -map 0:v -vf alphaextract -f framemd5 - | grep -v '^#'
}

# melt_render INPUT "MELT ARGUMENTS" [CONSUMER SETTINGS]: melt's lossless render into
# $work/melt.mkv, in the input's field order (consumer top_field_first). MELT ARGUMENTS name the
# input IN, every file of the inputs' folder INPUTS/.
melt_render() {
  local input=$inputs/$1.mkv melt_arguments=${2//$'\n'/ } top_field_first=1
  melt_arguments=${melt_arguments//INPUTS/$inputs}
  melt_arguments=${melt_arguments//IN/$input}
  [[ $1 != bff* ]] || top_field_first=0
  echo "melt $melt_arguments"
  eval "melt -silent -quiet $melt_arguments -consumer \"avformat:\$work/melt.mkv\" vcodec=ffv1 \
    pix_fmt=bgra acodec=pcm_s16le channels=1 frequency=48000 real_time=-2 \
    top_field_first=$top_field_first ${3:-}" </dev/null 2>"$work/melt.log" || {
    cat "$work/melt.log" >&2
    fail "melt failed"
  }
}

# check INPUT "LUMOV ARGUMENTS" "MELT ARGUMENTS": melt's frames and sound must be lumov's, the
# settings must change the clip, and melt must leave the alpha channel as it was.
check() {
  local input=$inputs/$1.mkv lumov_arguments=${2//$'\n'/ }
  echo "$1: lumov render $lumov_arguments"
  eval "\"\$lumov\" -q render $lumov_arguments -i \"\$input\" -o \"\$work/lumov.mkv\""
  melt_render "$1" "$3"
  frames "$work/lumov.mkv" >"$work/lumov.md5"
  frames "$work/melt.mkv" >"$work/melt.md5"
  same_frames "$work/lumov.md5" "$work/melt.md5" "melt's render"
  [ "$1" != progressive ] || [ "$(sound "$work/lumov.mkv")" = "$(sound "$work/melt.mkv")" ] ||
    fail "melt's sound differs from lumov render's"
  frames "$input" | { ! diff -q - "$work/lumov.md5" >/dev/null; } ||
    fail "the settings leave the clip unchanged"
  # Every frame of the progressive input has the same alpha channel.
  [ "$1" != progressive ] ||
    [ "$(alpha "$input" | cut -d, -f6 | sort -u)" = \
      "$(alpha "$work/melt.mkv" | cut -d, -f6 | sort -u)" ] ||
    fail "melt's alpha channel differs from the input's"
}

case $case in
  inputs)
    # 20 frames at 25 per second: progressive, with an alpha channel that runs from 0 at the left
    # to 254 at the right and a rising tone in packets of one frame's samples (MLT's FFmpeg
    # producer seeks sound to the packet), and interlaced top and bottom field first, whose fields
    # show different moments.
    mkdir -p "$inputs"
    size=128x96
    ffmpeg_quiet -f lavfi -i "testsrc2=size=$size:rate=25:duration=0.8" \
      -f lavfi -i "aevalsrc=sin(1000*t*t):sample_rate=48000:nb_samples=1920:duration=0.8" \
      -vf "format=bgra,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='2*X'" -c:v ffv1 -pix_fmt bgra \
      -c:a pcm_s16le "$inputs/progressive.mkv"
    "$lumov" -q render mirror -i "sample:$size:20:interlaced" --fields tff -o "$inputs/tff.mkv"
    "$lumov" -q render mirror -i "sample:$size:20:interlaced" --fields bff -o "$inputs/bff.mkv"
    # Clips of a few frames for Reverse, interlaced and progressive, without alpha: MLT's FFmpeg
    # producer reads such a file's pictures as YUV unless asked for RGBA.
    "$lumov" -q render mirror -i "sample:$size:1:interlaced" --fields tff -o "$inputs/tff1.mkv"
    "$lumov" -q render mirror -i "sample:$size:2:interlaced" --fields bff -o "$inputs/bff2.mkv"
    "$lumov" -q render mirror -i "sample:$size:3:interlaced" --fields tff -o "$inputs/tff3.mkv"
    "$lumov" -q render mirror -i "sample:$size:2" -o "$inputs/rgb2.mkv"
    # The progressive clip twice over, as a track of two clips plays it.
    ffmpeg_quiet -i "$inputs/progressive.mkv" -i "$inputs/progressive.mkv" \
      -filter_complex "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1" -c:v ffv1 -pix_fmt bgra \
      -c:a pcm_s16le "$inputs/twice.mkv"
    ;;
  mirror)
    # A choice by its index or by its label.
    check progressive 'mirror -p "Vertical type=1" -p "Horizontal type=3"' \
      'IN -filter lumov.mirror vertical_type=1 "horizontal_type=complete frame"'
    # The field order comes from the frames.
    check tff 'mirror -p "Vertical type=2" -p "Horizontal type=2"' \
      'IN -filter lumov.mirror vertical_type=2 horizontal_type=2'
    ;;
  multiple)
    check progressive 'multiple -p "Number of Blocks=3" -p "Frame Size=50" -p "Frame Color Red=255"
      -p "Frame Color Green=128" -p "Frame Color Blue=0"' \
      'IN -filter lumov.multiple number_of_blocks=3 frame_size=50 frame_color_red=255
      frame_color_green=128 frame_color_blue=0'
    check progressive 'multiple -p "Number of Blocks=2@0,10@19" -p "Frame Size=0@0,100@19"
      -p "Frame Color Green=255"' \
      'IN -filter lumov.multiple "number_of_blocks=0=2;19=10" "frame_size=0=0;19=100"
      frame_color_green=255'
    ;;
  hotspot)
    check progressive 'hotspot -p X-Position=-50 -p Y-Position=25 -p Radius=55 -p Intensity=-50
      -p "Inside: Black/White=on" -p Transition=off' \
      'IN -filter lumov.hotspot x_position=-50 y_position=25 radius=55 intensity=-50
      inside_black_white=1 transition=0'
    # Real values interpolated, on/off held from the key frame reached.
    check progressive 'hotspot -p "X-Position=-100@0,100@19" -p "Radius=12.5@3,80@15"
      -p "Outside: Black/White=off@0,on@7,off@12"' \
      'IN -filter lumov.hotspot "x_position=0=-100;19=100" "radius=3=12.5;15=80"
      "outside_black_white=0=0;7=1;12=0"'
    ;;
  hotspotmove)
    # The clip's length and the frame's position come from MLT: here frames 5 to 16 of the input.
    check progressive 'hotspotmove --frames 5:16 -p "Display/Render:=2" -p "X-Start Position=-75"
      -p "Y-Start Position=-50" -p "X-End Position=75" -p "Y-End Position=50" -p Radius=32.5
      -p "Outside: Black/White=on"' \
      'IN in=5 out=16 -filter lumov.hotspotmove display_render=2 x_start_position=-75
      y_start_position=-50 x_end_position=75 y_end_position=50 radius=32.5 outside_black_white=1'
    # A choice held from the key frame reached.
    check progressive 'hotspotmove -p "Display/Render:=0@0,2@6,1@15" -p "X-End Position=100"
      -p "Y-Start Position=-60@0,60@19"' \
      'IN -filter lumov.hotspotmove "display_render=0=0;6=2;15=1" x_end_position=100
      "y_start_position=0=-60;19=60"'
    # A filter on a whole track of several clips spans the track: the spot moves over both clips.
    for track in 'INPUTS/progressive.mkv INPUTS/progressive.mkv' \
      'INPUTS/progressive.mkv -repeat 2'; do
      check twice 'hotspotmove -p "Display/Render:=2" -p "X-Start Position=-100"
        -p "X-End Position=100" -p Radius=30' \
        "$track -filter lumov.hotspotmove display_render=2 x_start_position=-100
        x_end_position=100 radius=30"
    done
    # Projects as the editors save them, frames 3 to 11 of the input on a playlist: Kdenlive's
    # filter on the playlist entry with no in or out of its own, its key frames in the source's
    # frame numbers as MLT counts them there; Shotcut's on the clip (a chain) with the entry's in
    # and out, its key frames from that in. The effect's clip is the frames the timeline shows.
    for editor in kdenlive shotcut; do
      clip=producer filter_in='' key_first=3 key_last=11
      [ $editor = kdenlive ] || clip=chain filter_in=' in="3" out="11"' key_first=0 key_last=8
      filter="<filter$filter_in>
        <property name=\"mlt_service\">lumov.hotspotmove</property>
        <property name=\"display_render\">2</property>
        <property name=\"x_start_position\">-80</property>
        <property name=\"x_end_position\">80</property>
        <property name=\"radius\">$key_first=10;$key_last=60</property>
      </filter>"
      on_clip=$filter on_entry=''
      [ $editor = shotcut ] || on_clip='' on_entry=$filter
      cat >"$work/$editor.mlt" <<END
<mlt LC_NUMERIC="C">
  <profile width="128" height="96" progressive="1" sample_aspect_num="1" sample_aspect_den="1"
    display_aspect_num="4" display_aspect_den="3" frame_rate_num="25" frame_rate_den="1"/>
  <$clip id="clip">
    <property name="resource">$inputs/progressive.mkv</property>
    $on_clip
  </$clip>
  <playlist id="track">
    <entry producer="clip" in="3" out="11">
      $on_entry
    </entry>
  </playlist>
</mlt>
END
      check progressive 'hotspotmove --frames 3:11 -p "Display/Render:=2" -p "X-Start Position=-80"
        -p "X-End Position=80" -p "Radius=10@0,60@8"' "\"\$work/$editor.mlt\""
    done
    ;;
  reverse)
    check progressive 'reverse' '-chain IN -link lumov.reverse'
    check tff 'reverse' '-chain IN -link lumov.reverse'
    check bff 'reverse' '-chain IN -link lumov.reverse'
    # The chain's frames from its in to its out are the clip.
    check tff 'reverse --frames 4:15' '-chain IN in=4 out=15 -link lumov.reverse'
    check bff 'reverse' 'lumov.reverse:IN'
    ;;
  values)
    # What MLT's properties may hold besides numbers in range: values past the range and infinities
    # held to it, true/yes/on and false/no/off for on/off switches, and the default for an empty
    # value, not a number or no number at all.
    while IFS='|' read -r -u 3 lumov_values melt_values; do
      check progressive "hotspot $lumov_values" "IN -filter lumov.hotspot $melt_values"
    done 3<<'END'
-p Radius=100 -p "Inside: Black/White=on" -p Transition=off|radius=500 inside_black_white=true transition=false
-p Radius=100 -p "Inside: Black/White=on" -p Transition=off|radius=inf inside_black_white=yes transition=no
-p Radius=10 -p Intensity=100 -p "Inside: Black/White=on" -p Transition=off|radius=-inf intensity=1e308 inside_black_white=ON transition=Off
-p X-Position=50|radius=nan intensity=abc x_position=50 "y_position=" "inside_black_white= "
END
    ;;
  reverse_short)
    # Clips shorter than MLT's FFmpeg producer's cache of 4 pictures. A chain with a link reads
    # its file's first picture in the file's own format (YUV here) when the link is attached; MLT
    # before 7.18 keeps that picture and hands it back for every later request of the frame,
    # whatever format is asked for, so that the clip's first frame comes back off by one in most
    # channel values. There the chain is told to keep no pictures (noimagecache=1).
    version=$(command melt --version 2>&1 | sed -n 's/^melt \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
    read -r major minor <<<"$version"
    no_cache=''
    [ "$major" -gt 7 ] || { [ "$major" -eq 7 ] && [ "$minor" -ge 18 ]; } || no_cache=noimagecache=1
    for clip in tff1 bff2 tff3 rgb2; do
      "$lumov" -q render reverse -i "$inputs/$clip.mkv" -o "$work/lumov.mkv"
      melt_render "$clip" "-chain IN $no_cache -link lumov.reverse"
      frames "$work/lumov.mkv" >"$work/lumov.md5"
      frames "$work/melt.mkv" >"$work/melt.md5"
      same_frames "$work/lumov.md5" "$work/melt.md5" "melt's render of $clip"
    done
    ;;
  reverse_chains)
    # Two Reverse services in one chain play the clip forwards again.
    frames "$inputs/progressive.mkv" >"$work/input.md5"
    for chain in '-chain IN -link lumov.reverse -link lumov.reverse' \
      '-chain lumov.reverse:IN -link lumov.reverse'; do
      MELT_WATCHDOG_SECONDS=60 melt_render progressive "$chain"
      frames "$work/melt.mkv" >"$work/melt.md5"
      same_frames "$work/input.md5" "$work/melt.md5" "melt's render"
    done
    # An out past the end of the file: what the file holds of the span plays backwards, then its
    # first frame stays.
    for span in '0 99' '12 40'; do
      read -r first last <<<"$span"
      "$lumov" -q render reverse --frames "$first:19" -i "$inputs/progressive.mkv" \
        -o "$work/lumov.mkv"
      frames "$work/lumov.mkv" >"$work/lumov.md5"
      melt_render progressive "-chain IN in=$first out=$last -link lumov.reverse"
      frames "$work/melt.mkv" >"$work/melt.md5"
      head -n "$(wc -l <"$work/lumov.md5")" "$work/melt.md5" >"$work/shown.md5"
      same_frames "$work/lumov.md5" "$work/shown.md5" "melt's render of in=$first out=$last"
      [ "$(tail -n +"$(wc -l <"$work/lumov.md5")" "$work/melt.md5" | cut -d, -f6 | sort -u)" = \
        "$(tail -n 1 "$work/lumov.md5" | cut -d, -f6)" ] ||
        fail "in=$first out=$last: past the file's end melt's render does not stay on the first frame"
    done
    ;;
  reverse_sound)
    # The reversed sound is exactly the sound MLT plays forwards over the same span, reversed, for
    # codecs whose packets do not fall on frames (AAC's 1024 samples, MP3's 1152) and for PCM.
    while read -r -u 3 codec rate fps first; do
      echo "sound: $codec at $rate Hz, $fps frames a second, frames $first to $((first + 14))"
      ffmpeg_quiet -f lavfi -i "testsrc2=size=64x48:rate=$fps:duration=1" \
        -f lavfi -i "aevalsrc=0.5*sin(900*t*t)+0.2*sin(5000*t):sample_rate=$rate:duration=1" \
        -c:v ffv1 -c:a "$codec" -ac 1 "$work/sound.mkv"
      # The samples of melt's render of the span, as 32-bit floats, through an ffmpeg filter.
      span_sound() {
        melt -silent -quiet -chain "$work/sound.mkv" in="$first" out=$((first + 14)) "${@:3}" \
          -consumer "avformat:$work/melt.mkv" vcodec=ffv1 acodec=pcm_f32le frequency="$rate" \
          channels=1 real_time=-2 </dev/null 2>"$work/melt.log" || {
          cat "$work/melt.log" >&2
          fail "melt failed"
        }
        ffmpeg_quiet -i "$work/melt.mkv" -map 0:a -af "$1" -f f32le "$2"
      }
      span_sound areverse "$work/forwards.raw"
      span_sound anull "$work/reversed.raw" -link lumov.reverse
      [ -s "$work/forwards.raw" ] || fail "melt played no sound"
      cmp "$work/forwards.raw" "$work/reversed.raw" ||
        fail "$codec $rate $fps: the reversed sound is not the sound played forwards, reversed"
    done 3<<'END'
aac 48000 25 0
aac 44100 30000/1001 0
aac 48000 30000/1001 4
aac 44100 25 3
libmp3lame 48000 25 0
libmp3lame 44100 30000/1001 5
libmp3lame 48000 30000/1001 0
libmp3lame 44100 25 2
pcm_s16le 48000 30000/1001 0
pcm_s16le 44100 25 6
pcm_s16le 44100 30000/1001 3
pcm_s16le 48000 25 1
END
    ;;
  installed)
    # The installed module finds the installed effects' modules and its metadata, which gives
    # every parameter under its property name.
    install_build "$build"
    installed=$(find "$work/prefix" -name libmltlumov.so)
    [[ $installed == */mlt-7/libmltlumov.so ]] || fail "no libmltlumov.so in a folder mlt-7"
    use_module "$installed"
    check progressive 'mirror -p "Vertical type=3"' 'IN -filter lumov.mirror vertical_type=3'
    melt -query filter=lumov.hotspot >"$work/hotspot.yml"
    melt -query filter=lumov.hotspotmove >"$work/hotspotmove.yml"
    melt -query producer=lumov.reverse >"$work/reverse.yml"
    for line in "identifier: x_position" "identifier: inside_black_white" "type: boolean" \
      "animation: yes" "readonly: yes"; do
      grep -q "^[ -]*$line\$" "$work/hotspot.yml" || fail "lumov.hotspot's metadata has no $line"
    done
    for line in "identifier: display_render" "type: string" "- Move Hotspot" "maximum: 2"; do
      grep -q "^[ -]*$line\$" "$work/hotspotmove.yml" ||
        fail "lumov.hotspotmove's metadata has no $line"
    done
    grep -q "^[ -]*identifier: resource\$" "$work/reverse.yml" ||
      fail "the producer lumov.reverse's metadata has no resource"
    # Without the effect's module, the service is not made and says why.
    mkdir "$work/empty"
    LUMOV_PLUGIN_PATH=$work/empty melt "$inputs/progressive.mkv" out=1 -filter lumov.mirror \
      -consumer "avformat:$work/missing.mkv" vcodec=ffv1 an=1 </dev/null 2>"$work/missing.log" ||
      true
    grep -q "^\[filter lumov.mirror\] cannot find the module LumovMirror.fex in $work/empty" \
      "$work/missing.log" || fail "no line names the missing module and where it was looked for"
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
