#include "input/picture_conversion.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ffmpeg/errors.h"

namespace lumov::tool {
namespace {

// Rows converted at a time: a 1080p band of 32-bit pixels fits in the second-level cache, and
// every subsampled format's chroma rows divide it.
constexpr int kConversionBandRows = 16;

// The three colour bytes of a 32-bit pixel read as one word; the fourth is padding, not alpha.
constexpr uint32_t kColourBytes =
    std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

// Copies 32-bit pixels into `image` with the fourth byte set to 0. Whole pixels are masked, which
// vectorizes.
void CopyClearingPadding(const uint8_t* source, ptrdiff_t sourceStride, host::Image& image,
                         int firstRow, int rows) {
  const uint32_t width = image.Width();
  for (int y = firstRow; y < firstRow + rows; ++y) {
    const uint8_t* from = source + ptrdiff_t(y) * sourceStride;
    uint8_t* row = image.Row(uint32_t(y));
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, from + size_t(x) * 4, 4);
      pixel &= kColourBytes;
      std::memcpy(row + size_t(x) * 4, &pixel, 4);
    }
  }
}

}  // namespace

// Sets the fourth byte of every 32-bit pixel to 0 in place; a row already clear is only read.
// Kept out of its caller, where GCC takes the loops for cold code and leaves them unvectorized.
[[gnu::noinline]] void ClearPaddingInPlace(uint8_t* rows, ptrdiff_t stride, uint32_t width,
                                           uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rows + ptrdiff_t(y) * stride;
    uint32_t padding = 0;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, row + size_t(x) * 4, 4);
      padding |= pixel & ~kColourBytes;
    }
    if (padding == 0) continue;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, row + size_t(x) * 4, 4);
      pixel &= kColourBytes;
      std::memcpy(row + size_t(x) * 4, &pixel, 4);
    }
  }
}

namespace {

void ClearPadding(host::Image& image, int firstRow, int rows) {
  ClearPaddingInPlace(image.Row(uint32_t(firstRow)), image.PictureStride(), image.Width(),
                      uint32_t(rows));
}

}  // namespace

void PictureConversion::Convert(const AVFrame* frame, const Orientation& orientation,
                                host::Image& image) {
  const uint32_t depth = image.Shape().bitDepth;
  if (depth != 24 && depth != 32)
    throw Failure("pictures of " + std::to_string(depth) + " bits per pixel are not supported");
  const auto source = AVPixelFormat(frame->format);
  // A picture to be turned is converted as stored, then turned into the image.
  const bool turn = !orientation.Upright();
  // Pictures already stored as the image holds them are copied in one pass, their fourth byte
  // cleared on the way, rather than converted and then cleared.
  const bool sameSize = frame->width == int(image.Width()) && frame->height == int(image.Height());
  if (sameSize && !turn && depth == 32 &&
      (source == AV_PIX_FMT_BGR0 || source == AV_PIX_FMT_BGRA)) {
    CopyClearingPadding(frame->data[0], frame->linesize[0], image, 0, int(image.Height()));
    return;
  }
  const int convertedWidth = int(orientation.transpose ? image.Height() : image.Width());
  const int convertedHeight = int(orientation.transpose ? image.Width() : image.Height());
  const bool made =
      scaler.Prepare(frame->width, frame->height, source, convertedWidth, convertedHeight,
                     depth == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA);
  if (!scaler.Get())
    throw Failure(path + ": cannot convert pictures of pixel format " +
                  (av_get_pix_fmt_name(source) ? av_get_pix_fmt_name(source) : "unknown"));
  const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(source);
  if (description != nullptr && (description->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
    const int colorSpace = frame->colorspace != AVCOL_SPC_UNSPECIFIED
                               ? int(frame->colorspace)
                               : int(DefaultColorSpace(frame->height));
    const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    if (made || colorSpace != scalerColorSpace || fullRange != scalerRange) {
      if (sws_setColorspaceDetails(scaler.Get(), sws_getCoefficients(colorSpace), fullRange,
                                   sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16) < 0)
        throw Failure(path + ": cannot convert pictures of its colour space");
      scalerColorSpace = colorSpace;
      scalerRange = fullRange;
    }
  }
  const int pixelBytes = int(depth / 8);
  const int imageStride = image.PictureStride();
  uint8_t* target[4] = {image.Row(0), nullptr, nullptr, nullptr};
  int targetStride[4] = {imageStride, 0, 0, 0};
  if (turn) {
    stored.resize(size_t(convertedWidth) * size_t(convertedHeight) * size_t(pixelBytes));
    target[0] = stored.data();
    targetStride[0] = convertedWidth * pixelBytes;
  }
  // YUV pictures, the usual input, are converted in bands of rows, each cleared of its fourth
  // bytes while it is still in the cache; the others in one piece.
  const bool banded = !turn && depth == 32 && description != nullptr &&
                      (description->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                             AV_PIX_FMT_FLAG_BITSTREAM)) == 0 &&
                      description->nb_components >= 3;
  const int bandRows = banded ? kConversionBandRows : frame->height;
  int converted = 0;
  for (int y = 0; y < frame->height; y += bandRows) {
    const int rows = std::min(bandRows, frame->height - y);
    const uint8_t* band[4] = {};
    for (int plane = 0; plane < 4 && frame->data[plane] != nullptr; ++plane) {
      const int shift = banded && (plane == 1 || plane == 2) ? description->log2_chroma_h : 0;
      band[plane] = frame->data[plane] + ptrdiff_t(y >> shift) * frame->linesize[plane];
    }
    const int result =
        sws_scale(scaler.Get(), band, frame->linesize, y, rows, target, targetStride);
    if (result < 0) throw Failure(path + ": cannot convert its pictures: " + AvError(result));
    if (banded) ClearPadding(image, converted, result);
    converted += result;
  }
  if (converted != convertedHeight) throw Failure(path + ": cannot convert its pictures");
  if (turn) {
    Orient(stored.data(), targetStride[0], convertedWidth, convertedHeight, pixelBytes, orientation,
           image.Row(0), imageStride);
  }
  if (depth == 32 && !banded) ClearPadding(image, 0, convertedHeight);
}

}  // namespace lumov::tool
