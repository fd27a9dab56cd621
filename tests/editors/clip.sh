# The clip the editors' projects hold, made anew wherever a project is saved or rendered: 10 frames
# of FFmpeg's testsrc2, 320x240 at 25 frames per second, lossless (FFV1, bgr0).
# Usage (sourced): make_clip FILE
clip_frames=10

make_clip() {
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 \
    -frames:v "$clip_frames" -c:v ffv1 -pix_fmt bgr0 "$1"
}
