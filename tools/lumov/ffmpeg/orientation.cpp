#include "ffmpeg/orientation.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

namespace lumov::tool {
namespace {

// The turn that puts the picture upright, clockwise in degrees from 0 to 360.
double Correction(const int32_t* matrix) {
  double theta = -std::round(av_display_rotation_get(matrix));
  theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
  return theta;
}

}  // namespace

double DisplayRotation(const int32_t* matrix) {
  const double theta = Correction(matrix);
  return theta == 0.0 ? 0.0 : 360.0 - theta;
}

std::optional<Orientation> OrientationOf(const int32_t* matrix) {
  if (matrix == nullptr) return Orientation{};
  const double theta = Correction(matrix);
  // The mirror images a matrix can hold show in the signs of its entries.
  if (std::fabs(theta - 90.0) < 1.0)
    return matrix[3] > 0 ? Orientation{true, false, false} : Orientation{true, true, false};
  if (std::fabs(theta - 180.0) < 1.0) return Orientation{false, matrix[0] < 0, matrix[4] < 0};
  if (std::fabs(theta - 270.0) < 1.0)
    return matrix[3] < 0 ? Orientation{true, true, true} : Orientation{true, false, true};
  if (std::fabs(theta) > 1.0) return std::nullopt;
  return Orientation{false, false, matrix[4] < 0};
}

void Orient(const uint8_t* source, int sourceStride, int width, int height, int pixelBytes,
            const Orientation& orientation, uint8_t* target, int targetStride) {
  const int targetWidth = orientation.transpose ? height : width;
  const int targetHeight = orientation.transpose ? width : height;
  // Along a target row the source is walked along a row, or down a column when transposed.
  const ptrdiff_t along = orientation.transpose ? sourceStride : pixelBytes;
  const ptrdiff_t across = orientation.transpose ? pixelBytes : sourceStride;
  const ptrdiff_t step = orientation.flipX ? -along : along;
  const ptrdiff_t firstX = orientation.flipX ? along * (targetWidth - 1) : 0;
  for (int y = 0; y < targetHeight; ++y) {
    const int b = orientation.flipY ? targetHeight - 1 - y : y;
    const uint8_t* from = source + across * b + firstX;
    uint8_t* to = target + ptrdiff_t(targetStride) * y;
    for (int x = 0; x < targetWidth; ++x, from += step, to += pixelBytes)
      std::memcpy(to, from, size_t(pixelBytes));
  }
}

}  // namespace lumov::tool
