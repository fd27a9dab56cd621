// The one way the tool opens an input for reading.
#pragma once

#include <string>

#include "ffmpeg/ffmpeg.h"

namespace lumov::tool {

// Opens `path` by the name InputUrl gives it, with the interrupt callback, so that a signal stops
// a read that waits on a stalled pipe or a slow file. Gives 0, or FFmpeg's error code when the
// input cannot be opened, for the caller to say why in its words; the streams are not yet probed.
// Throws Failure when there is no memory.
int OpenInput(const std::string& path, InputFormatPtr& format);

}  // namespace lumov::tool
