#include "input/media_index.h"

#include <algorithm>

namespace lumov::tool {

MediaIndex IndexOf(std::vector<IndexEntry> entries, bool timestamped, int64_t frameDuration) {
  MediaIndex built;
  if (timestamped) {
    // Pictures shown before the first key frame (a recording cut in the middle of a group of
    // pictures) lack their references: the decoder never delivers them, so the clip starts at
    // the key frame.
    const auto firstKey = std::find_if(entries.begin(), entries.end(),
                                       [](const IndexEntry& entry) { return entry.key; });
    if (firstKey != entries.end()) {
      const int64_t start = firstKey->timestamp;
      std::erase_if(entries, [start](const IndexEntry& entry) { return entry.timestamp < start; });
    }
    std::stable_sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
      return a.timestamp < b.timestamp;
    });
    for (size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].timestamp == entries[i - 1].timestamp) timestamped = false;
    }
  }
  built.frameCount = int64_t(entries.size());
  built.seekable = timestamped;
  if (timestamped) {
    for (size_t i = 0; i < entries.size(); ++i) {
      built.timestamps.push_back(entries[i].timestamp);
      if (entries[i].key) built.keyFrames.push_back(int64_t(i));
    }
    const int64_t lastDuration = entries.back().duration;
    built.end = entries.back().timestamp + (lastDuration > 0 ? lastDuration : frameDuration);
  }
  // Decoding from the very start always works, whatever the first frame is flagged.
  if (built.keyFrames.empty() || built.keyFrames.front() != 0)
    built.keyFrames.insert(built.keyFrames.begin(), 0);
  for (size_t i = 0; i < built.keyFrames.size(); ++i) {
    const int64_t next = i + 1 < built.keyFrames.size() ? built.keyFrames[i + 1] : built.frameCount;
    built.longestGroup = std::max(built.longestGroup, next - built.keyFrames[i]);
  }
  return built;
}

}  // namespace lumov::tool
