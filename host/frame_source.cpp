/*
 * Serves an effect's reads of frames other than the current one. ReadFrame turns an offset from
 * the position's current frame into a frame number. The provider later turns that number back into
 * an image through the shared State, which reuses images it handed out once nobody else holds
 * them. The source and every provider share State, so the store, the image pool and the last error
 * outlive the source while a factory still holds a provider.
 */
#include "frame_source.h"

namespace lumov::host {

bool MemoryClip::Read(int64_t number, Image& image, std::string& error) {
  // Image::CopyTo ignores its second argument, and it fails when the bit depths differ.
  if (frames[size_t(number)]->CopyTo(&image, 2) == kResultOk) return true;
  error = "frame " + std::to_string(number) + " cannot be copied";
  return false;
}

struct ClipFrameSource::State {
  std::shared_ptr<FrameStore> store;
  std::vector<ComRef<Image>> handedOut;
  std::string error;

  ComRef<Image> CopyOf(int64_t number, const ImageShape& asked);
};

ComRef<Image> ClipFrameSource::State::CopyOf(int64_t number, const ImageShape& asked) {
  if (number < 0 || number >= store->FrameCount()) return {};
  const ImageShape shape = store->ShapeFor(number, asked);
  // Images that only this source still holds are free: one in the wanted shape is refilled,
  // those in another shape (an effect may have resampled them) are dropped.
  ComRef<Image> copy;
  for (auto image = handedOut.begin(); image != handedOut.end();) {
    // A count of 1 means only handedOut holds the image, so refilling it changes nothing an effect
    // still holds. For example, with three images, two of them free and one of those in the wanted
    // shape, the fitting one is reused, the other free one is dropped and the held one is kept.
    const bool free = (*image)->GetRefCount() == 1;
    const bool fits = (*image)->Shape() == shape;
    if (free && fits && !copy) copy = *image;
    if (free && !fits) {
      image = handedOut.erase(image);
    } else {
      ++image;
    }
  }
  if (!copy) {
    copy = Image::Create(shape);
    if (!copy) {
      error = "out of memory for a frame of " + std::to_string(shape.width) + "x" +
              std::to_string(shape.height);
      return {};
    }
    // The new image stays in handedOut with one reference, so a later call can reuse it once the
    // caller releases it.
    handedOut.push_back(copy);
  }
  // A failed read returns null but leaves the image in handedOut for later reuse; the reason stays
  // in error.
  if (!store->Read(number, *copy, error)) return {};
  return copy;
}

ClipFrameSource::ClipFrameSource(std::shared_ptr<FrameStore> store, IFramePosition& position)
    : state(std::make_shared<State>(State{std::move(store), {}, {}})), position(position) {}

ClipFrameSource::ClipFrameSource(Clip frames, IFramePosition& position)
    : ClipFrameSource(std::make_shared<MemoryClip>(std::move(frames)), position) {}

FrameStore& ClipFrameSource::Store() const {
  return *state->store;
}

const std::string& ClipFrameSource::Error() const {
  return state->error;
}

int32_t ClipFrameSource::ReadFrame(int32_t offset, int32_t* v1, IImageFormat*, int32_t* v2,
                                   int32_t* v3, int32_t* v4) {
  if (v1 == nullptr || v2 == nullptr || v3 == nullptr || v4 == nullptr) return kInvalidArgument;
  // This is computed in 64 bits, so a current frame near the 32-bit limit plus an offset cannot
  // overflow before the range check.
  const int64_t frame = int64_t(position.GetCurrentFrame()) + offset;
  if (frame < 0 || frame >= state->store->FrameCount()) return kNotFound;
  *v1 = int32_t(frame);
  *v2 = 0;
  *v3 = 0;
  *v4 = 0;
  return kResultOk;
}

void ClipFrameSource::ClearError() {
  state->error.clear();
}

ImageFactory::FrameProvider ClipFrameSource::Provider() const {
  return [state = state](const FrameValues& values, const ImageShape& asked) {
    // values.v1 carries the frame number that ReadFrame wrote. The lambda captures the shared
    // State, not this, which is why the provider may outlive the source.
    return state->CopyOf(values.v1, asked);
  };
}

}  // namespace lumov::host
