// What a container says about its streams besides their pictures and sound: tags, chapters and
// the display matrix, carried over from the input into the output.
#pragma once

#include <cstdint>

#include "ffmpeg/ffmpeg.h"

namespace lumov::tool {

// The output's tags from the input's, the ones that describe the old encoding left out.
void CopyTags(const AVDictionary* from, AVDictionary** to);

// The chapters within [start, end) of the input's time (in AV_TIME_BASE units; end INT64_MAX
// for all that follow), moved so that `start` is the output's beginning and cut at `end`.
// Gives how many were copied.
int CopyChapters(const AVFormatContext* input, AVFormatContext* output, int64_t start, int64_t end);

// Gives the stream a display matrix. Throws Failure.
void SetDisplayMatrix(AVStream* stream, const int32_t* matrix);

// Whether containers of this format carry a display matrix.
bool CarriesRotation(const AVOutputFormat* format);

}  // namespace lumov::tool
