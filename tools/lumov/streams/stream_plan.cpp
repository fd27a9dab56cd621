#include "streams/stream_plan.h"

namespace lumov::tool {

StreamPlan PlanStream(const StreamFacts& stream, const StreamRender& render) {
  const auto leave = [](std::string why) { return StreamPlan{StreamHandling::Leave, why}; };
  const AVMediaType type = stream.type;
  if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_DATA)
    return leave("only the rendered video is written");
  AudioMode mode = render.audio;
  if (mode == AudioMode::Auto) mode = render.reversed ? AudioMode::Reverse : AudioMode::Copy;
  if (type == AVMEDIA_TYPE_AUDIO && mode == AudioMode::None) return leave("--audio none");
  if (render.container.empty()) return leave("pictures hold nothing else");
  if (type != AVMEDIA_TYPE_AUDIO) {
    // QuickTime keeps the chapter list in a text track of its own, which the chapters bring.
    if (stream.chapterTrack) return leave("the chapters' own track");
    if (render.reversed) return leave("the pictures play backwards");
    if (!stream.taken) return leave(render.container + " does not take " + stream.codec);
    if (stream.empty) return leave("it holds nothing");
    return {StreamHandling::Copy, {}};
  }
  if (stream.sampleRate <= 0) return leave("no sample rate");
  if (stream.empty) return leave("it holds nothing");
  if (stream.outside) return leave("no sound within the frames");
  if (mode == AudioMode::Reverse) return {StreamHandling::Reverse, {}};
  // Sound going on after the last frame is cut there, as the sound of a part of the input is.
  if (stream.taken && render.whole && !stream.beyond) return {StreamHandling::Copy, {}};
  if (stream.taken && stream.pcm && stream.blockBytes > 0) return {StreamHandling::Slice, {}};
  return {StreamHandling::Encode, {}};
}

}  // namespace lumov::tool
