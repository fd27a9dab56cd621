// Whether a container takes a codec, asked of FFmpeg in the one way that gives the whole answer.
#pragma once

#include <vector>

#include "ffmpeg/ffmpeg.h"

namespace lumov::tool {

// Whether a container of `format` takes a stream of these parameters, as far as can be told
// before anything is written.
bool TakesCodec(const AVOutputFormat* format, const AVCodecParameters* parameters);

// Whether a container of `format` takes this stream, its header written too: some muxers
// (MPEG-PS's) refuse a codec only then. For the parameters of a stream that exists, with what a
// header needs of them (Matroska refuses Vorbis or FLAC without its extradata, which a codec alone
// lacks). Given the output's pictures, the trial holds them first, as the output will: MXF takes
// sound only beside pictures.
bool TakesStream(const AVOutputFormat* format, const AVCodecParameters* parameters,
                 const AVCodecParameters* pictures = nullptr);

// Whether a muxer of `format` writes its header for one stream of exactly these parameters, its
// codec tag included: it writes into a buffer and is thrown away.
bool WritesHeaderFor(const AVOutputFormat* format, const AVCodecParameters* parameters);

enum class SoundKept {
  Kept,             // read back as written
  OtherParameters,  // read back in the codec, at another rate or with other channels
  OtherCodec,       // read back as something else (data) or not at all
  NotWritten,       // the muxer refuses it
};

// What a file of `format` makes of sound of these parameters: a muxer may take a codec it does
// not know and write it as data (MPEG-TS), or mark a rate it cannot hold as another (FLV), without
// a word. A file of `packets` of the sound (times in `timeBase`), beside `pictures` when given, is
// written into memory and read back.
SoundKept KeepsSound(const AVOutputFormat* format, const AVCodecParameters* pictures,
                     const AVCodecParameters* sound, AVRational timeBase,
                     const std::vector<PacketPtr>& packets);

}  // namespace lumov::tool
