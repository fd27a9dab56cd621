// lumov.reverse: the clip played backwards through the Reverse module, as a link of a chain (the
// chain's frames from its in to its out are the clip) and as a producer of its own
// ("lumov.reverse:FILE", the whole file is the clip). The current frame comes from MLT as any
// frame does; the frames the effect reads besides come through a frame source that fetches them
// from the same producer, as lumov's frame source decodes them from the file.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "frame_source.h"
#include "mlt_services.h"

namespace lumov::mlt {
namespace {

// Where the frame of each output frame sits in the clip, kept with the frame from get_frame to
// get_image, which may run later on another thread.
constexpr char kClipFirst[] = "lumov.clip_first";
constexpr char kClipCount[] = "lumov.clip_count";
constexpr char kClipPosition[] = "lumov.clip_position";

constexpr size_t kPixelBytes = 4;

// Holds a service's lock for as long as it lives.
class ServiceLocked {
 public:
  explicit ServiceLocked(mlt_service service) : service(service) { mlt_service_lock(service); }
  ~ServiceLocked() { mlt_service_unlock(service); }
  ServiceLocked(const ServiceLocked&) = delete;
  ServiceLocked& operator=(const ServiceLocked&) = delete;

 private:
  mlt_service service;
};

// The clip's frames, fetched from the producer that the link or producer reads. Used only while
// the service's lock is held, which keeps the producer's position to one reader at a time. The
// effect reads them in the middle of its render: the module's lock is let go of meanwhile, so
// that the frames may be rendered through another effect of the module (a second Reverse in the
// chain). The effect waits at its call to the frame source, outside every one of the module's
// own calls, and the service's lock keeps every other thread from this effect.
class MltClip final : public host::FrameStore {
 public:
  explicit MltClip(std::mutex& moduleLock) : moduleLock(moduleLock) {}

  // The current frame is the consumer's: what the consumer asks of it (field order,
  // deinterlacing, size) it asks of the frames fetched with it.
  void Set(mlt_producer newSource, mlt_position newFirst, int64_t newCount, mlt_frame newCurrent) {
    source = newSource;
    first = newFirst;
    count = newCount;
    current = newCurrent;
  }

  int64_t FrameCount() const override { return count; }
  // A frame is fetched in the format of the current frame, which the effect asks for.
  host::ImageShape ShapeFor(int64_t, const host::ImageShape& asked) const override { return asked; }
  bool Read(int64_t number, host::Image& image, std::string& error) override;

 private:
  std::mutex& moduleLock;
  mlt_producer source = nullptr;
  mlt_position first = 0;
  int64_t count = 0;
  mlt_frame current = nullptr;
};

bool MltClip::Read(int64_t number, host::Image& image, std::string& error) {
  host::ModuleUnlocked unlocked(moduleLock);
  const auto position = mlt_position(first + number);
  mlt_frame frame = nullptr;
  mlt_producer_seek(source, position);
  if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(source), &frame, 0) != 0 || frame == nullptr) {
    if (frame != nullptr) mlt_frame_close(frame);
    error = "cannot get frame " + std::to_string(position);
    return false;
  }
  mlt_properties from = MLT_FRAME_PROPERTIES(current);
  for (int i = 0; i < mlt_properties_count(from); ++i) {
    const char* name = mlt_properties_get_name(from, i);
    if (std::strncmp(name, "consumer.", 9) == 0)
      mlt_properties_pass_property(MLT_FRAME_PROPERTIES(frame), from, name);
  }
  mlt_image_format format = mlt_image_rgba;
  int width = int(image.Width());
  int height = int(image.Height());
  uint8_t* pixels = nullptr;
  const int failed = mlt_frame_get_image(frame, &pixels, &format, &width, &height, 0);
  bool read = false;
  if (failed != 0 || pixels == nullptr || format != mlt_image_rgba) {
    error = "cannot get the picture of frame " + std::to_string(position);
  } else if (uint32_t(width) != image.Width() || uint32_t(height) != image.Height() ||
             image.Shape().bitDepth != 32) {
    error = "frame " + std::to_string(position) + " is " + std::to_string(width) + "x" +
            std::to_string(height) + ", not " + std::to_string(image.Width()) + "x" +
            std::to_string(image.Height());
  } else {
    for (uint32_t y = 0; y < image.Height(); ++y) {
      const uint8_t* from = pixels + size_t(y) * image.Width() * kPixelBytes;
      uint8_t* to = image.Row(y);
      for (uint32_t x = 0; x < image.Width(); ++x, from += kPixelBytes, to += kPixelBytes) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 0;
      }
    }
    read = true;
  }
  mlt_frame_close(frame);
  return read;
}

// The clip's sound as its producer plays it forwards from the clip's first frame, read once, frame
// after frame: a seek for every frame would start each at the packet the seek finds, off by a
// few samples, so that the reversed sound would click.
class ClipSound {
 public:
  // Reads the sound of frames `first` to `first + count - 1` of `source`, in the format asked for
  // or the one the producer gives instead, unless it holds it already; false when a frame has
  // none.
  bool Read(mlt_producer source, mlt_position first, mlt_position count, mlt_audio_format format,
            int frequency, int channels);
  // Fills `audio`, whose format is this sound's, with the samples from `start` on; silence where
  // the sound has none.
  void CopyTo(mlt_audio_s& audio, int64_t start) const;

  int64_t Samples() const { return samples; }
  mlt_audio_format Format() const { return format; }
  int Frequency() const { return frequency; }
  int Channels() const { return channels; }

 private:
  struct Chunk {
    int64_t start;
    int samples;
    std::vector<uint8_t> bytes;
  };
  struct Request {
    mlt_producer source = nullptr;
    mlt_position first = 0;
    mlt_position count = 0;
    mlt_audio_format format = mlt_audio_none;
    int frequency = 0;
    int channels = 0;
    bool operator==(const Request&) const = default;
  };

  Request held;
  bool complete = false;
  std::vector<Chunk> chunks;
  int64_t samples = 0;
  mlt_audio_format format = mlt_audio_none;
  int frequency = 0;
  int channels = 0;
};

bool ClipSound::Read(mlt_producer source, mlt_position first, mlt_position count,
                     mlt_audio_format askedFormat, int askedFrequency, int askedChannels) {
  const Request request{source, first, count, askedFormat, askedFrequency, askedChannels};
  if (complete && request == held) return true;
  held = request;
  complete = false;
  chunks.clear();
  samples = 0;
  format = askedFormat;
  frequency = askedFrequency;
  channels = askedChannels;
  const auto fps = float(mlt_producer_get_fps(source));
  for (mlt_position position = first; position < first + count; ++position) {
    mlt_frame frame = nullptr;
    mlt_producer_seek(source, position);
    if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(source), &frame, 0) != 0 || frame == nullptr) {
      if (frame != nullptr) mlt_frame_close(frame);
      return false;
    }
    mlt_audio_format frameFormat = format;
    int frameFrequency = frequency;
    int frameChannels = channels;
    int frameSamples = mlt_audio_calculate_frame_samples(fps, frequency, position);
    void* data = nullptr;
    const int error = mlt_frame_get_audio(frame, &data, &frameFormat, &frameFrequency,
                                          &frameChannels, &frameSamples);
    const bool same = position == first || (frameFormat == format && frameFrequency == frequency &&
                                            frameChannels == channels);
    if (error != 0 || data == nullptr || frameSamples < 0 || !same) {
      mlt_frame_close(frame);
      return false;
    }
    format = frameFormat;
    frequency = frameFrequency;
    channels = frameChannels;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int size = mlt_audio_format_size(format, frameSamples, channels);
    chunks.push_back({samples, frameSamples, std::vector<uint8_t>(bytes, bytes + size)});
    samples += frameSamples;
    mlt_frame_close(frame);
  }
  complete = true;
  return true;
}

void ClipSound::CopyTo(mlt_audio_s& audio, int64_t start) const {
  mlt_audio_silence(&audio, audio.samples, 0);
  const int64_t end = start + audio.samples;
  auto chunk =
      std::upper_bound(chunks.begin(), chunks.end(), start,
                       [](int64_t at, const Chunk& c) { return at < c.start + c.samples; });
  for (; chunk != chunks.end() && chunk->start < end; ++chunk) {
    const int64_t from = std::max(start, chunk->start);
    const int64_t to = std::min(end, chunk->start + chunk->samples);
    mlt_audio_s part{};
    mlt_audio_set_values(&part, const_cast<uint8_t*>(chunk->bytes.data()), frequency, format,
                         chunk->samples, channels);
    mlt_audio_copy(&audio, &part, int(to - from), int(from - chunk->start), int(from - start));
  }
}

struct ReverseState {
  mlt_service service = nullptr;  // the link or producer: its lock, its log
  mlt_link link = nullptr;        // the link, which reads its next producer
  mlt_producer clip = nullptr;    // or the producer's own clip
  std::shared_ptr<MltClip> frames;
  ClipSound sound;
  // Declared before the effect, which borrows it.
  ComRef<host::ClipFrameSource> frameSource;
  std::unique_ptr<Effect> effect;
  bool failureReported = false;

  mlt_producer Source() const { return link != nullptr ? link->next : clip; }
  ~ReverseState() {
    effect.reset();
    if (clip != nullptr) mlt_producer_close(clip);
  }
};

std::unique_ptr<ReverseState> NewState(const char* id, std::string* error) {
  auto state = std::make_unique<ReverseState>();
  state->effect = Effect::Load(kReverseLink.moduleFile, error);
  if (!state->effect) return nullptr;
  host::EffectInstance& instance = state->effect->Instance();
  state->frames = std::make_shared<MltClip>(state->effect->ModuleLock());
  state->frameSource = host::New<host::ClipFrameSource>(state->frames, instance.Position());
  state->frameSource->ProvideFramesTo(instance.Images());
  if (!state->effect->AttachFrameSource(state->frameSource.get())) {
    *error = state->effect->Path() + ": " + id + " reads no other frames";
    return nullptr;
  }
  return state;
}

// Renders the frame the stack holds, the current frame of the clip, into the frame the effect
// shows in its place. The service's lock is held while the effect renders: frames are fetched from
// the producer the service itself reads. A frame past the end of the clip's file shows the clip's
// first frame, where the clip played backwards ends.
int ReverseGetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width,
                    int* height, int) {
  auto* state = static_cast<ReverseState*>(mlt_frame_pop_service(frame));
  *format = mlt_image_rgba;
  const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
  ServiceLocked locked(state->service);
  mlt_properties unique = mlt_frame_get_unique_properties(frame, state->service);
  if (error == 0 && *format == mlt_image_rgba && *image != nullptr && *width > 0 && *height > 0 &&
      unique != nullptr) {
    const mlt_position first = mlt_properties_get_position(unique, kClipFirst);
    const mlt_position count = mlt_properties_get_position(unique, kClipCount);
    const mlt_position position =
        std::min(mlt_properties_get_position(unique, kClipPosition), count - 1);
    Effect& effect = *state->effect;
    state->frames->Set(state->Source(), first, count, frame);
    const mlt_profile profile = mlt_service_profile(state->service);
    effect.Instance().Parameters().SetClipTiming(host::ClipTimingFor(
        count, profile ? profile->frame_rate_num : 25, profile ? profile->frame_rate_den : 1));
    effect.Instance().Position().Set(int32_t(position));
    if (!effect.SetInput(*image, *width, *height, FieldsOf(frame))) {
      mlt_log_error(state->service, "no room for a frame of %dx%d\n", *width, *height);
    } else {
      const int32_t code = effect.Render();
      const std::string& failure = state->frameSource->Error();
      if ((code != kResultOk || !failure.empty() ||
           !WriteOwnImage(effect, frame, image, *width, *height)) &&
          !state->failureReported) {
        state->failureReported = true;
        mlt_log_error(state->service, "%s: frame %d: %s\n", effect.Path().c_str(), int(position),
                      failure.empty() ? ("code " + std::to_string(code)).c_str() : failure.c_str());
      }
    }
  }
  return error;
}

// The sound of the frame, backwards: over the whole clip, the clip's sound as its producer plays
// it forwards, played backwards sample for sample. Past the end of the clip's file it is silent.
int ReverseGetAudio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency,
                    int* channels, int* samples) {
  auto* state = static_cast<ReverseState*>(mlt_frame_pop_audio(frame));
  mlt_properties unique = mlt_frame_get_unique_properties(frame, state->service);
  if (unique == nullptr)
    return mlt_frame_get_audio(frame, buffer, format, frequency, channels, samples);
  const mlt_position first = mlt_properties_get_position(unique, kClipFirst);
  const mlt_position count = mlt_properties_get_position(unique, kClipCount);
  const mlt_position position = mlt_properties_get_position(unique, kClipPosition);
  ServiceLocked locked(state->service);
  mlt_producer source = state->Source();
  ClipSound& sound = state->sound;
  if (!sound.Read(source, first, count, *format, *frequency, *channels)) return 1;
  // Output frame p holds as many samples as frame p of the clip, from as far before the clip's
  // end as frame p starts after its start.
  const auto fps = float(mlt_producer_get_fps(source));
  const int wanted = mlt_audio_calculate_frame_samples(fps, sound.Frequency(), first + position);
  const int64_t offset =
      mlt_audio_calculate_samples_to_position(fps, sound.Frequency(), first + position) -
      mlt_audio_calculate_samples_to_position(fps, sound.Frequency(), first);
  const int size = mlt_audio_format_size(sound.Format(), wanted, sound.Channels());
  void* copy = size > 0 ? mlt_pool_alloc(size) : nullptr;
  if (copy == nullptr) return 1;
  mlt_audio_s backwards{};
  mlt_audio_set_values(&backwards, copy, sound.Frequency(), sound.Format(), wanted,
                       sound.Channels());
  sound.CopyTo(backwards, sound.Samples() - offset - wanted);
  mlt_audio_reverse(&backwards);
  mlt_frame_set_audio(frame, copy, sound.Format(), size, mlt_pool_release);
  *buffer = copy;
  *format = sound.Format();
  *frequency = sound.Frequency();
  *channels = sound.Channels();
  *samples = wanted;
  return 0;
}

// The frames of `clip` from its in to its out that its file holds: an out past the end of the file
// adds none.
mlt_position ExistingFrames(mlt_producer clip) {
  const mlt_position in = mlt_producer_get_in(clip);
  const mlt_position last = std::min(mlt_producer_get_out(clip), mlt_producer_get_length(clip) - 1);
  return std::max(last - in + 1, mlt_position(0));
}

// Gets the current frame of the clip from the producer the service reads and has it rendered
// backwards. `first` and `count` are the clip's frames in that producer; `position` is the frame
// wanted there.
int GetReversedFrame(ReverseState& state, mlt_frame_ptr frame, int index, mlt_position first,
                     mlt_position count, mlt_position position) {
  mlt_producer source = state.Source();
  if (source == nullptr) return 1;
  mlt_producer_seek(source, position);
  const int error = mlt_service_get_frame(MLT_PRODUCER_SERVICE(source), frame, index);
  if (error != 0 || *frame == nullptr) return error != 0 ? error : 1;
  // Before the clip, or in a clip of no frames, there is nothing to reverse: such frames pass as
  // they are.
  if (position < first || count <= 0) return 0;
  mlt_properties unique = mlt_frame_unique_properties(*frame, state.service);
  mlt_properties_set_position(unique, kClipFirst, first);
  mlt_properties_set_position(unique, kClipCount, count);
  mlt_properties_set_position(unique, kClipPosition, position - first);
  mlt_frame_push_service(*frame, &state);
  mlt_frame_push_get_image(*frame, ReverseGetImage);
  mlt_frame_push_audio(*frame, &state);
  mlt_frame_push_audio(*frame, reinterpret_cast<void*>(ReverseGetAudio));
  return 0;
}

int LinkGetFrame(mlt_link link, mlt_frame_ptr frame, int index) {
  auto* state = static_cast<ReverseState*>(link->child);
  // The chain sets its frames from its in to its out; a link alone plays what it is given.
  mlt_producer clip = nullptr;
  if (auto chain = static_cast<mlt_chain>(
          mlt_properties_get_data(MLT_LINK_PROPERTIES(link), "chain", nullptr)))
    clip = MLT_CHAIN_PRODUCER(chain);
  else
    clip = link->next;
  const int error =
      GetReversedFrame(*state, frame, index, mlt_producer_get_in(clip), ExistingFrames(clip),
                       mlt_producer_position(MLT_LINK_PRODUCER(link)));
  mlt_producer_prepare_next(MLT_LINK_PRODUCER(link));
  return error;
}

void LinkConfigure(mlt_link link, mlt_profile) {
  // Frames are counted as the producer the link reads counts them.
  mlt_service_set_profile(MLT_LINK_SERVICE(link),
                          mlt_service_profile(MLT_PRODUCER_SERVICE(link->next)));
}

void LinkClose(mlt_link link) {
  delete static_cast<ReverseState*>(link->child);
  link->child = nullptr;
  link->close = nullptr;
  mlt_link_close(link);
  std::free(link);
}

int ProducerGetFrame(mlt_producer producer, mlt_frame_ptr frame, int index) {
  auto* state = static_cast<ReverseState*>(producer->child);
  const int error = GetReversedFrame(
      *state, frame, index, mlt_producer_get_in(state->clip), ExistingFrames(state->clip),
      mlt_producer_get_in(state->clip) + mlt_producer_frame(producer));
  mlt_producer_prepare_next(producer);
  return error;
}

void ProducerClose(mlt_producer producer) {
  delete static_cast<ReverseState*>(producer->child);
  producer->child = nullptr;
  producer->close = nullptr;
  mlt_producer_close(producer);
  std::free(producer);
}

}  // namespace

void* CreateReverseLink(mlt_profile, mlt_service_type, const char* id, const void*) {
  try {
    std::string error;
    std::unique_ptr<ReverseState> state = NewState(id, &error);
    if (!state) {
      mlt_log_error(nullptr, "[link %s] %s\n", id, error.c_str());
      return nullptr;
    }
    mlt_link link = mlt_link_init();
    if (link == nullptr) return nullptr;
    state->service = MLT_LINK_SERVICE(link);
    state->link = link;
    link->child = state.release();
    link->configure = LinkConfigure;
    link->get_frame = LinkGetFrame;
    link->close = LinkClose;
    return link;
  } catch (const std::bad_alloc&) {
    mlt_log_error(nullptr, "[link %s] out of memory\n", id);
    return nullptr;
  }
}

void* CreateReverseProducer(mlt_profile profile, mlt_service_type, const char* id,
                            const void* arg) {
  const auto* resource = static_cast<const char*>(arg);
  if (resource == nullptr || *resource == '\0') {
    mlt_log_error(nullptr, "[producer %s] no clip: use %s:FILE\n", id, id);
    return nullptr;
  }
  try {
    std::string error;
    std::unique_ptr<ReverseState> state = NewState(id, &error);
    if (!state) {
      mlt_log_error(nullptr, "[producer %s] %s\n", id, error.c_str());
      return nullptr;
    }
    // The clip as its own producer makes it, without the normalising filters, which the loader
    // adds to this producer.
    state->clip = mlt_factory_producer(profile, "abnormal", resource);
    if (state->clip == nullptr) {
      mlt_log_error(nullptr, "[producer %s] cannot open %s\n", id, resource);
      return nullptr;
    }
    mlt_producer_set_speed(state->clip, 0);
    mlt_producer producer = mlt_producer_new(profile);
    if (producer == nullptr) return nullptr;
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer);
    mlt_properties_set(properties, "resource", resource);
    const mlt_position length = mlt_producer_get_playtime(state->clip);
    mlt_properties_set_position(properties, "length", length);
    mlt_producer_set_in_and_out(producer, 0, length - 1);
    // What the clip's producer found out about the file (meta.media.*), for the editors.
    mlt_properties clipProperties = MLT_PRODUCER_PROPERTIES(state->clip);
    for (int i = 0; i < mlt_properties_count(clipProperties); ++i) {
      const char* name = mlt_properties_get_name(clipProperties, i);
      if (std::strncmp(name, "meta.", 5) == 0)
        mlt_properties_pass_property(properties, clipProperties, name);
    }
    state->service = MLT_PRODUCER_SERVICE(producer);
    producer->child = state.release();
    producer->get_frame = ProducerGetFrame;
    producer->close = reinterpret_cast<mlt_destructor>(ProducerClose);
    return producer;
  } catch (const std::bad_alloc&) {
    mlt_log_error(nullptr, "[producer %s] out of memory\n", id);
    return nullptr;
  }
}

}  // namespace lumov::mlt
