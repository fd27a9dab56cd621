// The index of a video's frames, built from its packets in one pass without decoding, by which a
// frame is reached: a seek to the key frame before it, and decoding on from there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffmpeg/video_format.h"

namespace lumov::tool {

// Where a stream other than the video lies in the file, in its own time base.
struct StreamSpan {
  int64_t packets = 0;
  int64_t start = kNoTime;      // when its first packet begins
  int64_t lastStart = kNoTime;  // when its last packet begins
  int64_t end = kNoTime;        // when its last packet ends
};

// Every frame's presentation time stamp, in presentation order, and the key frames among them.
struct MediaIndex {
  std::vector<int64_t> timestamps;
  int64_t end = kNoTime;           // when the last frame ends; with the time stamps only
  std::vector<int64_t> keyFrames;  // frame numbers, ascending; frame 0 is always one
  bool seekable = true;            // the time stamps identify the frames
  int64_t frameCount = 0;
  int64_t longestGroup = 1;        // the most frames from one key frame to the next
  std::vector<StreamSpan> others;  // by stream index: sound, subtitles and data
  std::string contentDigest;       // Clip::ContentDigest, when the index pass was asked for it
};

// A packet of the video stream as the index pass reads it, in the file's order.
struct IndexEntry {
  int64_t timestamp;  // presentation time stamp
  bool key;
  int64_t duration = 0;  // 0 when the packet does not say
};

// The index of packets read in the file's order (at least one). `timestamped` is whether every
// packet has a presentation time stamp: without, or when two share one, the frames are found by
// counting from the start. The last frame lasts as long as its packet says, else
// `frameDuration`.
MediaIndex IndexOf(std::vector<IndexEntry> entries, bool timestamped, int64_t frameDuration);

}  // namespace lumov::tool
