// The host's images: buffers of any size and bit depth, stored top-down or bottom-up with padded
// or negative row strides, their format objects and holders, the image factory and the frame
// position.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "host_object.h"

namespace lumov::host {

struct ImageShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitDepth = 32;
  bool bottomUp = false;        // stored row 0 is the bottom picture row
  uint32_t rowPadding = 0;      // bytes after the pixels of each stored row
  bool negativeStride = false;  // stored rows run from the end of the memory block backwards
  int32_t colorSpace = 0;
  int32_t fieldMode = 0;       // 1 interlaced
  int32_t fieldDominance = 0;  // 0 upper field first, 1 lower field first

  uint32_t BytesPerPixel() const { return bitDepth / 8; }
  size_t RowBytes() const { return (size_t(width) * bitDepth + 7) / 8; }
  bool operator==(const ImageShape&) const = default;
};

class ImageFormat : public HostObject<IImageFormat> {
 public:
  explicit ImageFormat(const ImageShape& shape) : shape(shape) {}
  const ImageShape& Shape() const { return shape; }

 private:
  ImageShape shape;
};

// Frees the pixels of an image: a block of the C library's heap, or of a mapping of its own for
// large pictures (image.cpp).
struct PixelBlockDeleter {
  size_t mapped = 0;  // the length of the block's own mapping; 0 for a block of the heap
  void operator()(uint8_t* block) const;
};

// An image's pixels may be owed rather than held: deferred, made by a supplier the first time
// anything needs them, or a copy from a deferred image left pending until either image's pixels
// are needed. To the plug-ins and the host, owed pixels look exactly as made at once. An image is
// used by one thread at a time, together with the images it copies to and from.
class Image : public HostObject<ImageBufferSlots> {
 public:
  // Writes the picture rows of the image it is given (not the padding after them); false when it
  // cannot, which leaves every byte 0. It must not throw: it runs inside the plug-in's calls.
  using Supplier = std::function<bool(Image&)>;

  // A new image with all bytes 0; null when the size cannot be stored.
  static ComRef<Image> Create(const ImageShape& shape);
  // An image over pixel memory that the caller owns and keeps alive while the image uses it, or
  // that `keeper` keeps alive for as long as the image lives: top-down rows of exactly the
  // picture's bytes, one after the other. Null when the shape has row padding, is stored
  // otherwise or cannot be stored. A Resample that reduces the picture works in that memory; one
  // that enlarges it moves it into memory of the image's own.
  static ComRef<Image> Wrap(const ImageShape& shape, uint8_t* pixels,
                            std::shared_ptr<void> keeper = nullptr);

  uint32_t LUMOV_CALL GetWidth() override { return shape.width; }
  uint32_t LUMOV_CALL GetHeight() override { return shape.height; }
  int32_t LUMOV_CALL GetRowStride() override { return stride; }
  uint8_t* LUMOV_CALL GetPixels() override;
  uint32_t LUMOV_CALL GetBitDepth() override { return shape.bitDepth; }
  int32_t LUMOV_CALL GetColorSpace() override { return shape.colorSpace; }
  int32_t LUMOV_CALL IsBottomUp() override { return shape.bottomUp ? 1 : 0; }
  int32_t LUMOV_CALL GetFieldMode() override { return shape.fieldMode; }
  int32_t LUMOV_CALL GetFieldDominance() override { return shape.fieldDominance; }
  int32_t LUMOV_CALL GetFormat(const GUID* iid, IImageFormat** format) override;
  // Copies the picture rows that both images have, as far as both are wide; both images need
  // the same bit depth. A copy from a deferred image that replaces every row of the target is
  // left pending on the target.
  int32_t LUMOV_CALL CopyTo(IImageBuffer* target, int32_t mode) override;
  // New size round(W*sx) x round(H*sy), at least 1 x 1: exact area averages, halves rounded up,
  // where it shrinks; bilinear where it grows. Factors that are not finite and positive change
  // nothing. Rows stored top down are reduced in the memory they lie in.
  int32_t LUMOV_CALL Resample(double sx, double sy, int32_t reserved1, int32_t reserved2) override;
  // Sets every byte, padding included, to 0.
  int32_t LUMOV_CALL Clear() override;

  const ImageShape& Shape() const { return shape; }
  uint32_t Width() const { return shape.width; }
  uint32_t Height() const { return shape.height; }
  size_t RowBytes() const { return shape.RowBytes(); }
  // Picture row y, row 0 at the top whatever the storage order; pixels still owed are made first.
  uint8_t* Row(uint32_t y) const;
  // From one picture row to the next in bytes, negative for bottom-up storage; for an image of
  // one row or none, the stored stride.
  int32_t PictureStride() const {
    return Height() > 1 ? int32_t(RowAddress(1) - RowAddress(0)) : stride;
  }
  void SetFieldMode(int32_t fieldMode, int32_t fieldDominance);
  void SetColorSpace(int32_t colorSpace) { shape.colorSpace = colorSpace; }
  // Points an image made by Wrap at other memory of the same layout, which the caller keeps
  // alive; false for any other image.
  bool Rewrap(uint8_t* pixels);
  // Whether the pixels lie in memory of the image's own.
  bool OwnsPixels() const { return !wrapped || storage != nullptr; }

  // From now on the pixels are owed: `supplier` makes them when they are first needed (GetPixels,
  // Row, Resample, CopyTo from this image or onto part of it); Clear and a CopyTo that replaces
  // every row need none. Whatever the image held is given up.
  void Defer(Supplier supplier);
  // Makes the pixels the image owes now: runs its supplier, or the copy pending on it.
  void Realize();
  // Whether the pixels are still owed.
  bool Owed() const { return supplier != nullptr || pendingSource != nullptr; }

 private:
  Image() = default;
  // Owed pixels that nothing has needed are never made; those another image still waits to copy
  // are made first.
  ~Image() override;
  // Unless `zeroed`, only the padding after each row is set to 0: for a caller that writes every
  // pixel itself.
  bool Allocate(const ImageShape& newSpec, bool zeroed = true);
  // The bytes of the shape's rows; false when they cannot be counted or addressed.
  static bool StorageSize(const ImageShape& shape, size_t* size);
  uint8_t* RowAddress(uint32_t y) const;
  // The pixels are about to be replaced whole: what the image owes need not be made, unless other
  // images still wait to copy it.
  void Forget();
  // Gives up the copy pending on this image.
  void Detach();

  ImageShape shape;
  std::unique_ptr<uint8_t[], PixelBlockDeleter> storage;
  uint8_t* memory = nullptr;     // the block the rows lie in: the storage, or the caller's memory
  bool wrapped = false;          // made by Wrap
  std::shared_ptr<void> keeper;  // keeps the memory of a wrapped image alive
  size_t storageSize = 0;
  int32_t stride = 0;
  uint8_t* storedRow0 = nullptr;
  Supplier supplier;                   // set while the pixels are deferred
  Image* pendingSource = nullptr;      // a deferred image whose copy this image waits for
  std::vector<Image*> pendingTargets;  // images waiting for a copy of this deferred image
};

class ImageHolder : public HostObject<IImageHolder> {
 public:
  ImageHolder() = default;
  explicit ImageHolder(ComRef<Image> image) : image(std::move(image)) {}

  IImageBuffer* LUMOV_CALL GetImage() override { return image.get(); }

  Image* Get() const { return image.get(); }
  void Set(ComRef<Image> newImage) { image = std::move(newImage); }

 private:
  ComRef<Image> image;
};

// The four values a frame source hands back from ReadFrame and the plug-in passes on to
// CreateImageBufferInstance.
struct FrameValues {
  int32_t v1 = 0;
  int32_t v2 = 0;
  int32_t v3 = 0;
  int32_t v4 = 0;
};

class ImageFactory : public HostObject<ImageFactorySlots> {
 public:
  // Makes the image of a frame that a frame source read; null when there is none.
  using FrameProvider = std::function<ComRef<Image>(const FrameValues&, const ImageShape&)>;

  // The output holder gets an image of the given format; one it already holds in that format is
  // kept.
  int32_t LUMOV_CALL PrepareOutput(const GUID* iid, IImageHolder* output, IImageFormat* format,
                                   int32_t a, int32_t b) override;
  // With a frame provider, the image of the frame the values name; without one, a new image of
  // the format.
  int32_t LUMOV_CALL CreateImageBufferInstance(const GUID* iid, IImageBuffer** image, int32_t v1,
                                               int32_t v2, IImageFormat* format, int32_t v3,
                                               int32_t v4) override;

  void SetFrameProvider(FrameProvider provider) { frameProvider = std::move(provider); }

 private:
  FrameProvider frameProvider;
};

class FramePosition : public HostObject<FramePositionSlots> {
 public:
  explicit FramePosition(int32_t current = 0) : current(current) {}
  int32_t LUMOV_CALL GetCurrentFrame() override { return current; }
  void Set(int32_t frame) { current = frame; }

 private:
  int32_t current;
};

}  // namespace lumov::host
