// What becomes of each of the input's streams besides the rendered video, decided from what is
// known of the stream and the output before anything is read.
#pragma once

#include <string>

#include "ffmpeg/ffmpeg.h"
#include "streams/audio_mode.h"

namespace lumov::tool {

enum class StreamHandling {
  Leave,    // left out
  Copy,     // packets as they are
  Slice,    // uncompressed samples, packets cut at the span's ends
  Encode,   // decoded, cut at the span's ends and encoded
  Reverse,  // decoded, cut, played backwards and encoded
};

struct StreamFacts {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  std::string codec;  // the codec's name, for messages
  // QuickTime's text track of the chapters, in an input that has chapters.
  bool chapterTrack = false;
  // Whether the output's container takes the stream as it is.
  bool taken = false;
  // Sound: uncompressed samples and the bytes of one sample of every channel (0 when unknown),
  // and the sample rate.
  bool pcm = false;
  int blockBytes = 0;
  int sampleRate = 0;
  // What the index of the file found: no packet at all, none within the rendered frames' time,
  // or packets beginning after the last frame has ended.
  bool empty = false;
  bool outside = false;
  bool beyond = false;
};

struct StreamRender {
  AudioMode audio = AudioMode::Auto;
  bool reversed = false;  // the effect plays the pictures backwards
  bool whole = true;      // the output spans the whole input
  // The output's container by FFmpeg's name; empty when the output is pictures, which hold no
  // other streams.
  std::string container;
};

struct StreamPlan {
  StreamHandling handling = StreamHandling::Leave;
  std::string why;  // why the stream is left out
};

StreamPlan PlanStream(const StreamFacts& stream, const StreamRender& render);

}  // namespace lumov::tool
