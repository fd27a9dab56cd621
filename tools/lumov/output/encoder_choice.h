// The user's choice of encoder for a render's output.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumov::tool {

// What is left empty follows from the output's extension and the encoder's own defaults.
struct EncoderChoice {
  std::string codec;  // an encoder's name (libx264) or a codec's (h264)
  std::string crf;
  std::string preset;
  std::string pixelFormat;
  std::vector<std::pair<std::string, std::string>> options;  // KEY=VALUE, in the order given

  // Whether anything besides the codec is asked for.
  bool HasSettings() const {
    return !crf.empty() || !preset.empty() || !pixelFormat.empty() || !options.empty();
  }
};

}  // namespace lumov::tool
