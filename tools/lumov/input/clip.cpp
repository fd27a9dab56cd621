/*
 * Picks the reader for an input name. A "sample:" name that matches no file gets the built-in
 * sample clip, and anything else is a file read through FFmpeg, except that standard input from a
 * terminal is refused.
 */
#include "input/clip.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "ffmpeg/errors.h"
#include "input/sample_clip.h"
#include "input/video_input.h"

namespace lumov::tool {

bool IsSampleClip(const std::string& input) {
  return input.rfind("sample:", 0) == 0;
}

std::unique_ptr<Clip> OpenClip(const std::string& input, ClipAccess access,
                               const InputSettings& settings) {
  std::error_code error;
  // symlink_status counts even a dangling link of that name as a file; when the lookup itself
  // fails, the name is taken as a sample clip.
  if (IsSampleClip(input) &&
      !std::filesystem::exists(std::filesystem::symlink_status(input, error)))
    return std::make_unique<SampleClip>(ParseSampleSpec(input));
  // A stream typed in would be waited for without a word.
  if (input == "-" && ::isatty(STDIN_FILENO) == 1) {
    throw UsageError(
        "-i - reads a stream from standard input, which is a terminal here: pipe a stream in "
        "(ffmpeg -i in.mp4 -f nut - | lumov render ... -i -) or name a file");
  }
  return std::make_unique<VideoInput>(input, access, settings);
}

}  // namespace lumov::tool
