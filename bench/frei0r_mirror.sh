#!/usr/bin/env bash
# Whole processes on the same 1080p clip: Mirror turning the picture by 180 degrees as a frei0r
# filter in ffmpeg, FFmpeg's own hflip,vflip, and lumov render. Each writes the same y4m output;
# the best of RUNS wall-clock times counts, and the ratios compare the frei0r filter with the other
# two measured in the same run.
# Usage: bench/frei0r_mirror.sh [BUILD_DIR] (default build/; FRAMES and RUNS from the environment)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
frames=${FRAMES:-120}
runs=${RUNS:-3}
lumov=$build/bin/lumov
[ -x "$lumov" ] && [ -f "$build/frei0r/lumov_mirror.so" ] || {
  echo "build $build first (lumov and frei0r/lumov_mirror.so)" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FREI0R_PATH=$build/frei0r
unset LUMOV_PLUGIN_PATH LUMOV_LOG_DIR

ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
  -frames:v "$frames" -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p "$work/in.mp4"

# Best wall-clock seconds of the command over the runs.
best() {
  local best_time=""
  for _ in $(seq "$runs"); do
    rm -f "$work/out.y4m"
    local start end
    start=$(date +%s.%N)
    "$@" || exit 1
    end=$(date +%s.%N)
    best_time=$(echo "$start $end ${best_time:-inf}" |
      awk '{t = $2 - $1; if ($3 == "inf" || t < $3) print t; else print $3}')
  done
  echo "$best_time"
}

ffmpeg_run() {
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/in.mp4" -vf "$1" -pix_fmt yuv420p \
    "$work/out.y4m"
}

frei0r=$(best ffmpeg_run "frei0r=filter_name=lumov_mirror:filter_params=1|1")
flips=$(best ffmpeg_run "hflip,vflip")
tool=$(best "$lumov" -q render mirror -i "$work/in.mp4" -o "$work/out.y4m" \
  -p "Vertical type=3" -p "Horizontal type=3")

awk -v frames="$frames" -v a="$frei0r" -v b="$flips" -v c="$tool" 'BEGIN {
  printf "1080p, %d frames, best of the runs, wall clock:\n", frames
  printf "  ffmpeg -vf frei0r=lumov_mirror  %7.2f s  %6.1f fps\n", a, frames / a
  printf "  ffmpeg -vf hflip,vflip          %7.2f s  %6.1f fps\n", b, frames / b
  printf "  lumov render mirror             %7.2f s  %6.1f fps\n", c, frames / c
  printf "frei0r / hflip,vflip time: %.2f\n", a / b
  printf "frei0r / lumov render time: %.2f\n", a / c
}'
