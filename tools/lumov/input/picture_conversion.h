// Decoded pictures into the plug-in's images: converted to BGRA or BGR, scaled to the image's size
// where it differs, turned upright, and the fourth byte of every 32-bit pixel cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/orientation.h"
#include "image.h"

namespace lumov::tool {

class PictureConversion {
 public:
  // `path` names the input in messages.
  explicit PictureConversion(std::string path) : path(std::move(path)) {}

  // Writes `frame` into `image` (24 or 32 bits per pixel), turned as `orientation` says. Throws
  // Failure.
  void Convert(const AVFrame* frame, const Orientation& orientation, host::Image& image);

 private:
  std::string path;
  Scaler scaler;
  int scalerColorSpace = -1;
  int scalerRange = -1;
  std::vector<uint8_t> stored;  // a converted picture before it is turned
};

// Sets the fourth byte of every 32-bit pixel to 0 in place; a row already clear is only read.
void ClearPaddingInPlace(uint8_t* rows, ptrdiff_t stride, uint32_t width, uint32_t height);

}  // namespace lumov::tool
