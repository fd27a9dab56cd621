# What the shell tests that compare renders with lumov's share, sourced after `set -euo pipefail`:
# a temporary folder $work, removed on exit, the environment of a user who set none of lumov's
# variables, and the helpers below.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LUMOV_PLUGIN_PATH LUMOV_LOG_DIR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Skips the test (ctest's SKIP_RETURN_CODE) when the command is missing.
need() {
  command -v "$1" >/dev/null || {
    echo "$1 is not installed" >&2
    exit 77
  }
}

ffmpeg_quiet() {
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@"
}

# The picture bytes of every frame of a video, as RGB.
rgb() {
  ffmpeg_quiet -i "$1" -f rawvideo -pix_fmt rgb24 "$2"
}

# What `cmake --install` puts in place for a user, from the build folder into $work/prefix.
install_build() {
  cmake --install "$1" --prefix "$work/prefix" >/dev/null
}

# same_frames REFERENCE RENDERED WHAT: the frames WHAT rendered must be lumov render's, both as
# RGB bytes or both as framemd5 lines.
same_frames() {
  [ -s "$1" ] || fail "lumov rendered nothing"
  cmp -s "$1" "$2" ||
    fail "$3 differs from lumov render ($(cmp "$1" "$2" 2>&1 | head -n 1); $(stat -c %s "$2")" \
      "bytes for $(stat -c %s "$1"))"
}

# melt, watched: on a loaded machine melt has been seen, rarely, to hang, with a lumov service in
# its chain and without one. A run that takes far longer than any of these renders can is stopped
# and made once more, and says so; a second hang fails.
melt() {
  local attempt status
  for attempt in 1 2; do
    status=0
    timeout -k 10 "${MELT_WATCHDOG_SECONDS:-120}" melt "$@" || status=$?
    [ "$status" -eq 124 ] || [ "$status" -eq 137 ] || return "$status"
    echo "melt did not finish within ${MELT_WATCHDOG_SECONDS:-120} s (run $attempt): melt $*" >&2
  done
  return "$status"
}
