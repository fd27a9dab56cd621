/*
 * Turns picture coordinates, with row 0 at the top, into byte addresses in a host image, whether
 * it stores rows top-down or bottom-up. RowPointer and PixelPointer ask the image on every call,
 * while ImageLayout::Of asks once and turns bottom-up storage into a start at the last stored row
 * with a negative step.
 */
#include "image_access.h"

namespace lumov {

uint8_t* RowPointer(IImageBuffer* image, int32_t y) {
  const ptrdiff_t stride = image->GetRowStride();
  if (image->IsBottomUp() == 0) return image->GetPixels() + ptrdiff_t(y) * stride;
  // Bottom-up storage puts picture row y at stored row height - 1 - y: with height 4, row 0 is
  // stored row 3.
  return image->GetPixels() + (ptrdiff_t(image->GetHeight()) - y - 1) * stride;
}

uint8_t* PixelPointer(IImageBuffer* image, int32_t x, int32_t y) {
  // The remainder of the bit depth is dropped: 32 bits give 4 bytes.
  const ptrdiff_t bytesPerPixel = image->GetBitDepth() / 8;
  return RowPointer(image, y) + ptrdiff_t(x) * bytesPerPixel;
}

bool CopyInputToOutput(IImageBuffer* source, IImageBuffer* target) {
  if (source == nullptr || target == nullptr) return false;
  source->CopyTo(target, kCopyMode);
  return true;
}

ImageLayout ImageLayout::Of(IImageBuffer* image) {
  ImageLayout layout;
  layout.width = image->GetWidth();
  layout.height = image->GetHeight();
  layout.bytesPerPixel = image->GetBitDepth() / 8;
  const ptrdiff_t stride = image->GetRowStride();
  uint8_t* pixels = image->GetPixels();
  if (image->IsBottomUp() == 0) {
    layout.topRow = pixels;
    layout.rowStep = stride;
  } else {
    // An empty image keeps the pixel pointer itself, so no address before the buffer is formed.
    layout.topRow = layout.height > 0 ? pixels + ptrdiff_t(layout.height - 1) * stride : pixels;
    layout.rowStep = -stride;
  }
  return layout;
}

}  // namespace lumov
