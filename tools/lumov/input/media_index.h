// The index of a video's frames, built from its packets in one pass without decoding, by which a
// frame is reached: a seek to the key frame before it, and decoding on from there.
#pragma once

#include <cstdint>
#include <vector>

namespace lumov::tool {

// Every frame's presentation time stamp, in presentation order, and the key frames among them.
struct MediaIndex {
  std::vector<int64_t> timestamps;
  std::vector<int64_t> keyFrames;  // frame numbers, ascending; frame 0 is always one
  bool seekable = true;            // the time stamps identify the frames
  int64_t frameCount = 0;
  int64_t longestGroup = 1;  // the most frames from one key frame to the next
};

// A packet of the video stream as the index pass reads it, in the file's order.
struct IndexEntry {
  int64_t timestamp;  // presentation time stamp
  bool key;
};

// The index of packets read in the file's order (at least one). `timestamped` is whether every
// packet has a presentation time stamp: without, or when two share one, the frames are found by
// counting from the start.
MediaIndex IndexOf(std::vector<IndexEntry> entries, bool timestamped);

}  // namespace lumov::tool
