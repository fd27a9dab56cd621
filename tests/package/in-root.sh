#!/usr/bin/env bash
# Run by debian-install in the fresh root with the package installed and a bare environment:
# ffmpeg's frei0r filter, melt (the MLT module and the frei0r filter) and gst-launch-1.0 find the
# effect where the package put it, and render exactly the frames that the installed
# `lumov render` renders; Debian's python3 imports the module lumov and renders the same; the
# editors' descriptions lie where the editors look.
set -euo pipefail
# debian-install puts the tests' shared helpers beside this script.
source "$(dirname "$0")/shell_common.sh"
cd "$work"

same_as_reference() {
  same_frames ref.rgb "$1" "$2"
  echo "ok: $2"
}

ffmpeg_quiet -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 5 -c:v ffv1 -pix_fmt bgr0 in.mkv
ffmpeg_quiet -i in.mkv -f rawvideo -pix_fmt bgra in.bgra
rgb in.mkv in.rgb

# Mirror's left half onto the right and its top half onto the bottom.
lumov -q render mirror -p "Vertical type=1" -p "Horizontal type=3" -i in.mkv -o ref.mkv
rgb ref.mkv ref.rgb
[ -s ref.rgb ] || fail "lumov rendered nothing"
! cmp -s ref.rgb in.rgb || fail "the settings leave the clip unchanged"
echo "ok: lumov render mirror"

ffmpeg_quiet -i in.mkv -vf "frei0r=filter_name=lumov_mirror:filter_params=0.3333333333|1" \
  -f rawvideo -pix_fmt rgb24 ffmpeg.rgb
same_as_reference ffmpeg.rgb "ffmpeg -vf frei0r=lumov_mirror"

# melt with a filter and its properties: melt.rgb.
through_melt() {
  melt -silent -quiet in.mkv -filter "$@" \
    -consumer avformat:melt.mkv vcodec=ffv1 pix_fmt=bgr0 an=1
  rgb melt.mkv melt.rgb
}

through_melt lumov.mirror vertical_type=1 horizontal_type=3
same_as_reference melt.rgb "melt -filter lumov.mirror"
# The editors build their controls from the metadata.
melt -query filter=lumov.mirror 2>/dev/null | grep -q "identifier: vertical_type" ||
  fail "melt finds no metadata of lumov.mirror"
echo "ok: melt -query filter=lumov.mirror"

through_melt frei0r.lumov_mirror 0=0.3333333333 1=1
same_as_reference melt.rgb "melt -filter frei0r.lumov_mirror"

gst-launch-1.0 -q filesrc location=in.bgra \
  ! rawvideoparse width=160 height=120 format=bgra framerate=25/1 \
  ! frei0r-filter-mirror--v1-2-by-lumo- vertical-type=0.3333333333 horizontal-type=1 \
  ! videoconvert ! video/x-raw,format=RGB ! filesink location=gst.rgb
same_as_reference gst.rgb "gst-launch-1.0 frei0r-filter-mirror--v1-2-by-lumo-"

# Debian's python3 finds the module where the package put it.
python3 - <<'EOF_PYTHON'
import lumov
import numpy

frames = numpy.fromfile("in.bgra", numpy.uint8).reshape(-1, 120, 160, 4)
mirror = lumov.Effect("Mirror", vertical_type=1, horizontal_type=3)
with open("python.rgb", "wb") as out:
    for number, frame in enumerate(frames):
        out.write(mirror(frame, number)[..., 2::-1].tobytes())
EOF_PYTHON
same_as_reference python.rgb "python3: lumov.Effect(\"Mirror\")"

# The editors read their own descriptions from fixed folders: Kdenlive from its data folder,
# Shotcut from share/shotcut/qml/filters beside its binary (/usr/bin).
for file in /usr/share/kdenlive/effects/lumov_mirror.xml \
  /usr/share/shotcut/qml/filters/lumov_mirror/meta.qml; do
  [ -f "$file" ] || fail "no $file"
done
echo "ok: the editors' descriptions"

# OBS Studio's library finds the OBS module, its locale and the effect's module where the package
# put them: the filter has its name and the effect's parameters (debian-install puts the tests'
# headless OBS beside this script when the build has it).
obs_host=$(dirname "$0")/lumov_obs_host
if [ -x "$obs_host" ]; then
  xvfb-run -a "$obs_host" installed --properties lumov_mirror >obs.properties 2>obs.log ||
    { cat obs.log >&2; fail "the headless OBS failed"; }
  grep -qx "name|Lumo: Mirror" obs.properties || fail "OBS does not find the OBS module's locale"
  grep -q "^vertical_type|list|Vertical type|" obs.properties ||
    fail "the OBS module does not find the effect's module"
  echo "ok: OBS loads lumov-obs.so"
fi
