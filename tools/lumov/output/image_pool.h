// Images given back once they are no longer used and taken again for a later frame, so that a
// render makes no new ones after its first frames.
#pragma once

#include <mutex>
#include <vector>

#include "image.h"

namespace lumov::tool {

// Whether the images are stored alike; their field modes and colour spaces may differ.
inline bool SameStorage(const host::ImageShape& a, const host::ImageShape& b) {
  return a.width == b.width && a.height == b.height && a.bitDepth == b.bitDepth &&
         a.bottomUp == b.bottomUp && a.rowPadding == b.rowPadding &&
         a.negativeStride == b.negativeStride;
}

// Used by several threads at once.
class ImagePool {
 public:
  // A free image of `shape`, its pixels as last left, else a new one; null without memory for it.
  ComRef<host::Image> Take(const host::ImageShape& shape) {
    {
      std::lock_guard lock(mutex);
      while (!free.empty()) {
        ComRef<host::Image> image = std::move(free.back());
        free.pop_back();
        // One of another size (an effect may have resampled it) is dropped.
        if (!SameStorage(image->Shape(), shape)) continue;
        image->SetFieldMode(shape.fieldMode, shape.fieldDominance);
        image->SetColorSpace(shape.colorSpace);
        return image;
      }
    }
    return host::Image::Create(shape);
  }

  // Takes the image back unless someone else still holds it, its pixels are not its own, or the
  // pool holds enough: images resampled by an effect come back in sizes never asked for, and
  // frames lent by the input come back where none was taken.
  void Give(ComRef<host::Image> image) {
    if (!image || image->GetRefCount() != 1 || !image->OwnsPixels()) return;
    std::lock_guard lock(mutex);
    if (free.size() < kMostKept) free.push_back(std::move(image));
  }

 private:
  // More than the frames a render has on their way at once.
  static constexpr size_t kMostKept = 8;

  std::mutex mutex;
  std::vector<ComRef<host::Image>> free;
};

}  // namespace lumov::tool
