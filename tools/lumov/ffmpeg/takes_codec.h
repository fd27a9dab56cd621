// Whether a container takes a codec, asked of FFmpeg in the one way that gives the whole answer.
#pragma once

#include "ffmpeg/ffmpeg.h"

namespace lumov::tool {

// Whether a container of `format` takes a stream of these parameters, as far as can be told
// before anything is written.
bool TakesCodec(const AVOutputFormat* format, const AVCodecParameters* parameters);

// Whether a container of `format` takes this stream, its header written too: some muxers
// (MPEG-PS's) refuse a codec only then. For the parameters of a stream that exists, with what a
// header needs of them (Matroska refuses Vorbis or FLAC without its extradata, which a codec alone
// lacks).
bool TakesStream(const AVOutputFormat* format, const AVCodecParameters* parameters);

// Whether a muxer of `format` writes its header for one stream of exactly these parameters, its
// codec tag included: it writes into a buffer and is thrown away.
bool WritesHeaderFor(const AVOutputFormat* format, const AVCodecParameters* parameters);

}  // namespace lumov::tool
