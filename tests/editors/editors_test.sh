#!/usr/bin/env bash
# The effects in the editors, from what `cmake --install` puts in place: the projects Kdenlive and
# Shotcut saved with the effects (scripts/editor-sessions) render headless, through melt and through
# Kdenlive's own renderer, to exactly the frames of `lumov render` with the same settings, clip
# after clip; and Shotcut, started offscreen, lists every filter and the link.
# Usage: editors_test.sh LUMOV BUILD_DIR CASE
set -euo pipefail
lumov=$1 build=$2 case=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shell_common.sh"
. "$here/clip.sh"

# The installed effects, and MLT's own modules beside the lumov module: MLT_REPOSITORY replaces
# MLT's module folder.
install_effects() {
  install_build "$build"
  local module
  module=$(find "$work/prefix" -name libmltlumov.so -print -quit)
  [ -n "$module" ] || fail "the install holds no MLT module"
  ln -s "$(pkg-config --variable=moduledir mlt-framework-7)"/*.so "$(dirname "$module")/"
  export MLT_REPOSITORY=$(dirname "$module")
}

# The project beside a new copy of its clip: project.mlt in $work.
place_project() {
  cp "$here/$1" "$work/project.mlt"
  make_clip "$work/clip.mkv"
}

# lumov render of the clip's first FRAMES frames, once per setting given as "EFFECT [-p ...]",
# the frames one after another in reference.rgb.
reference() {
  local frames=$1 settings
  shift
  : >"$work/reference.rgb"
  for settings in "$@"; do
    eval "\"\$lumov\" -q render $settings -i \"\$work/clip.mkv\" -o \"\$work/part.mkv\" \
      --frames 0:$((frames - 1))"
    rgb "$work/part.mkv" "$work/part.rgb"
    cat "$work/part.rgb" >>"$work/reference.rgb"
  done
}

same_as_reference() {
  rgb "$1" "$work/rendered.rgb"
  same_frames "$work/reference.rgb" "$work/rendered.rgb" "$2"
}

# The consumer both renderers write with: lossless RGB, no sound.
consumer=(vcodec=ffv1 pix_fmt=bgr0 an=1)

# Kdenlive put 9 of the clip's 10 frames on its timeline, four times; the settings as made in the
# session. Its project runs on into a long black track: only the clips' frames are rendered.
kdenlive_frames=9
moving='hotspotmove -p "Display/Render:=2" -p "X-Start Position=-60" -p "X-End Position=60"'
kdenlive_settings=('mirror -p "Vertical type=3"' multiple "$moving"
  'hotspot -p "X-Position=0@0,80@8"')
kdenlive_last=$((kdenlive_frames * ${#kdenlive_settings[@]} - 1))
shotcut_frames=10
shotcut_settings=('mirror -p "Vertical type=3"' multiple "$moving"
  'hotspot -p "Outside: Black/White=on" -p "X-Position=0@0,80@9"' reverse)

case $case in
  kdenlive-melt)
    need melt
    install_effects
    place_project effects.kdenlive
    melt -silent -quiet "$work/project.mlt" out="$kdenlive_last" \
      -consumer "avformat:$work/melt.mkv" "${consumer[@]}" 2>"$work/melt.log" || {
      cat "$work/melt.log" >&2
      fail "melt failed"
    }
    reference "$kdenlive_frames" "${kdenlive_settings[@]}"
    same_as_reference "$work/melt.mkv" "melt's render of the Kdenlive project"
    ;;
  kdenlive-render)
    need kdenlive_render
    install_effects
    place_project effects.kdenlive
    # What Kdenlive's render dialog hands its renderer: the project with a consumer in front.
    attributes=$(printf ' %s"' "${consumer[@]/=/=\"}")
    sed -i "s|<profile |<consumer mlt_service=\"avformat\" target=\"$work/kdenlive.mkv\" \
in=\"0\" out=\"$kdenlive_last\"$attributes/>\n &|" "$work/project.mlt"
    QT_QPA_PLATFORM=offscreen kdenlive_render "$(command -v melt)" "$work/project.mlt" \
      "$work/kdenlive.mkv" >"$work/render.log" 2>&1 || {
      cat "$work/render.log" >&2
      fail "kdenlive_render failed"
    }
    reference "$kdenlive_frames" "${kdenlive_settings[@]}"
    same_as_reference "$work/kdenlive.mkv" "kdenlive_render's render of the Kdenlive project"
    ;;
  shotcut-melt)
    need melt
    install_effects
    place_project effects.mlt
    melt -silent -quiet "$work/project.mlt" -consumer "avformat:$work/melt.mkv" "${consumer[@]}" \
      2>"$work/melt.log" || {
      cat "$work/melt.log" >&2
      fail "melt failed"
    }
    reference "$shotcut_frames" "${shotcut_settings[@]}"
    same_as_reference "$work/melt.mkv" "melt's render of the Shotcut project"
    ;;
  shotcut-filters)
    need shotcut
    install_effects
    # Shotcut reads its filters only from share/shotcut/qml/filters beside its binary: a copy of
    # the binary in the prefix, beside Shotcut's own files.
    prefix=$work/prefix
    mkdir -p "$prefix/bin"
    cp "$(command -v shotcut)" "$prefix/bin/"
    ln -s /usr/share/shotcut/translations "$prefix/share/shotcut/"
    for entry in /usr/share/shotcut/qml/*; do
      [ "${entry##*/}" = filters ] || ln -s "$entry" "$prefix/share/shotcut/qml/"
    done
    ln -s /usr/share/shotcut/qml/filters/* "$prefix/share/shotcut/qml/filters/"
    # Offscreen Shotcut reads its filters, then aborts for want of OpenGL; only its log counts.
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work bash -c '"$@" >"$0" 2>&1' \
      "$work/shotcut.out" timeout 60 "$prefix/bin/shotcut" --noupgrade --appdata "$work/settings" \
      2>/dev/null || true
    log=$work/settings/shotcut-log.txt
    [ -s "$log" ] || fail "Shotcut wrote no log ($(tail -n 3 "$work/shotcut.out"))"
    grep -q 'added filter "Brightness"' "$log" || fail "Shotcut listed no filters of its own"
    for added in 'filter "Lumo: Mirror"' 'filter "Lumo: Multiple"' 'filter "Lumo: Hotspot"' \
      'filter "Lumo: HotspotMove"' 'link "Lumo: Reverse"'; do
      grep -q "added $added" "$log" || fail "Shotcut's log does not say: added $added"
    done
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
