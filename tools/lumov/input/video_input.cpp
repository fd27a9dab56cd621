#include "input/video_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "ffmpeg/errors.h"
#include "ffmpeg/interrupt.h"
#include "ffmpeg/library_log.h"
#include "ffmpeg/open_input.h"
#include "input/picture_conversion.h"
#include "input/raw_pictures_passed_over.h"

namespace lumov::tool {
namespace {

// Decoded frames a random-access reader may keep, in the decoder's own pixel format: a whole
// group of pictures of 1080p video up to 80 frames long (about 3 MB a frame), so that a clip read
// backwards is decoded once. Larger pictures and longer groups stay within the same memory: frames
// that do not fit are decoded again from their key frame when asked for.
constexpr int64_t kCacheBudgetBytes = int64_t(256) << 20;

constexpr int64_t kFrameBytesPerPixel = 8;

Rational FrameRateOf(const AVStream* stream) {
  for (AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) return {rate.num, rate.den};
  }
  return {25, 1};
}

FieldOrder FieldOrderOf(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_TT:
    case AV_FIELD_TB:
      return {true, false};
    case AV_FIELD_BB:
    case AV_FIELD_BT:
      return {true, true};
    default:
      return {};
  }
}

FieldOrder FieldsOfFrame(const AVFrame* frame) {
  return {IsInterlaced(frame), IsInterlaced(frame) && !IsTopFieldFirst(frame)};
}

// The stream's own description of its pixels, as FFmpeg's reader finds it (the container's pixel
// shape before the codec's). A YUV stream that names no matrix is decoded with the one its height
// suggests (PictureConversion).
PictureDescription DescribePicture(AVFormatContext* format, AVStream* stream) {
  const AVCodecParameters* parameters = stream->codecpar;
  PictureDescription picture;
  picture.sampleAspect = av_guess_sample_aspect_ratio(format, stream, nullptr);
  // An RGB stream's range, where it names one, is that of its RGB values.
  if (IsYuv(AVPixelFormat(parameters->format))) {
    picture.matrixNamed = parameters->color_space != AVCOL_SPC_UNSPECIFIED;
    picture.matrix =
        picture.matrixNamed ? parameters->color_space : DefaultColorSpace(parameters->height);
    picture.range = parameters->color_range;
  }
  picture.primaries = parameters->color_primaries;
  picture.transfer = parameters->color_trc;
  return picture;
}

std::string SizeText(int64_t bytes) {
  if (bytes % (int64_t(1) << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= int64_t(1) << 20) return std::to_string((bytes + (1 << 19)) >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string PixelsText(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string DigestText(int64_t packets, const Sha256& digest) {
  return std::to_string(packets) + " packets, SHA-256 " + digest.Hex();
}

// What the join takes from a file besides its packets.
void AddTags(Sha256& digest, const AVDictionary* tags) {
  const AVDictionaryEntry* tag = nullptr;
  while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    digest.Add(std::string(tag->key) + "=" + tag->value + "\n");
}

}  // namespace

VideoInput::VideoInput(const std::string& path, ClipAccess access, const InputSettings& settings,
                       std::shared_ptr<const MediaIndex> index)
    : path(path),
      access(access),
      settings(settings),
      index(std::move(index)),
      packet(av_packet_alloc()),
      decoded(av_frame_alloc()),
      current(av_frame_alloc()),
      held(av_frame_alloc()),
      pending(av_frame_alloc()),
      conversion(path) {
  if (!packet || !decoded || !current || !held || !pending) throw Failure("out of memory");
  Open();
  const AVStream* stream = format->streams[streamIndex];
  width = stream->codecpar->width;
  height = stream->codecpar->height;
  if (width <= 0 || height <= 0) {
    int refusedWidth = 0;
    int refusedHeight = 0;
    if (TakeRefusedPictureSize(&refusedWidth, &refusedHeight)) {
      CheckFrameSize(refusedWidth, refusedHeight);
      throw Failure(path + ": a picture of " + PixelsText(refusedWidth, refusedHeight) +
                    " pixels is larger than FFmpeg decodes (about 268 million pixels at most): "
                    "make it smaller with another program first");
    }
    throw Failure(path + ": the video has no picture size");
  }
  rate = FrameRateOf(stream);
  const AVRational recorded =
      av_guess_frame_rate(format.get(), format->streams[streamIndex], nullptr);
  constantRate = recorded.num > 0 && recorded.den > 0 ? Rational{recorded.num, recorded.den} : rate;
  fields = FieldOrderOf(stream->codecpar->field_order);
  timeBase = stream->time_base;
  if (const int32_t* found = DisplayMatrixOf(stream)) {
    std::memcpy(matrix, found, sizeof matrix);
    hasMatrix = true;
    // A turn by an odd angle is left to the player: the matrix goes on into the output.
    if (settings.autorotate) orientation = OrientationOf(matrix).value_or(Orientation{});
    if (orientation.transpose) std::swap(width, height);
  }
  picture = DescribePicture(format.get(), format->streams[streamIndex]);
  // Turned a quarter, a pixel is as wide as it was high.
  if (orientation.transpose && picture.sampleAspect.num > 0)
    std::swap(picture.sampleAspect.num, picture.sampleAspect.den);
  if (streamed) {
    if (settings.digestContent) streamDigest = std::make_unique<Sha256>();
    // Frames are numbered as they come; the length is known at the end.
    auto unindexed = std::make_shared<MediaIndex>();
    unindexed->seekable = false;
    unindexed->frameCount = kUnknownFrameCount;
    unindexed->keyFrames = {0};
    this->index = std::move(unindexed);
  } else if (!this->index) {
    BuildIndex();
    CheckSequence(this->index->frameCount);
    positioned = false;
  }
  file.streamCount = format->nb_streams;
  file.videoStream = streamIndex;
  file.startTime = this->index->seekable ? this->index->timestamps.front() : 0;
  file.timeBase = timeBase;
  file.turned = !orientation.Upright();
  file.keptMatrix = hasMatrix && !file.turned ? matrix : nullptr;
  file.others = this->index->others;
  file.shortfall = Shortfall();
  if (access == ClipAccess::Random) {
    int64_t frameBytes = av_image_get_buffer_size(decoder->pix_fmt, width, height, 1);
    if (frameBytes <= 0) frameBytes = int64_t(width) * height * 4;
    const int64_t affordable = std::max<int64_t>(3, kCacheBudgetBytes / frameBytes);
    cacheCapacity = size_t(std::clamp<int64_t>(this->index->longestGroup + 2, 3, affordable));
  }
}

void VideoInput::Open() {
  decoder.reset();
  format.reset();
  int refusedWidth = 0;
  int refusedHeight = 0;
  TakeRefusedPictureSize(&refusedWidth, &refusedHeight);
  int result = OpenInput(path, format);
  if (result < 0) ThrowReadFailure(result);
  AVFormatContext* opened = format.get();
  if (Interrupted()) throw Failure("interrupted while reading " + path);
  // A file is indexed in a first pass and then read again, a stream is read once as it comes.
  const bool stream = opened->pb != nullptr && (opened->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0;
  if (stream && (access == ClipAccess::Random || index))
    throw Failure(path + ": a pipe or stream can be read only once, in order (save it to a file)");
  streamed = stream;
  // Decoders refuse pictures beyond the limit before they allocate them, here and for every
  // frame read later.
  const int64_t maxPixels = std::min(int64_t(settings.limit.width) * settings.limit.height,
                                     settings.limit.bytes / kFrameBytesPerPixel);
  std::vector<AVDictionary*> streamOptions(opened->nb_streams, nullptr);
  for (AVDictionary*& options : streamOptions)
    av_dict_set_int(&options, "max_pixels", maxPixels, 0);
  result = avformat_find_stream_info(opened, streamOptions.data());
  for (AVDictionary*& options : streamOptions) av_dict_free(&options);
  if (result < 0) ThrowReadFailure(result);
  const AVCodec* codec = nullptr;
  streamIndex = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (streamIndex == AVERROR_DECODER_NOT_FOUND) throw Failure(path + ": no decoder for its video");
  if (streamIndex < 0) throw Failure(path + ": no video stream");
  for (unsigned i = 0; i < opened->nb_streams; ++i)
    opened->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const AVCodecParameters* parameters = opened->streams[streamIndex]->codecpar;
  if (parameters->width > 0 && parameters->height > 0)
    CheckFrameSize(parameters->width, parameters->height);

  decoder.reset(avcodec_alloc_context3(codec));
  if (!decoder) throw Failure("out of memory");
  result = avcodec_parameters_to_context(decoder.get(), parameters);
  if (result >= 0) {
    // Frame threads speed up reading on, but a reader that seeks all the time gains little from
    // them and pays for every thread's pictures.
    decoder->thread_count = access == ClipAccess::Random ? 1 : 0;
    decoder->max_pixels = maxPixels;
    result = avcodec_open2(decoder.get(), codec, nullptr);
  }
  if (result < 0) throw Failure(path + ": cannot decode its video: " + FileError(result));
  positioned = true;
  lastDecoded = -1;
  endOfInput = false;
}

void VideoInput::ThrowReadFailure(int code) {
  if (code == AVERROR_EXIT || Interrupted()) throw Failure("interrupted while reading " + path);
  int refusedWidth = 0;
  int refusedHeight = 0;
  if (TakeRefusedPictureSize(&refusedWidth, &refusedHeight)) {
    CheckFrameSize(refusedWidth, refusedHeight);
    throw Failure(path + ": a picture of " + PixelsText(refusedWidth, refusedHeight) +
                  " pixels is larger than FFmpeg decodes");
  }
  throw Failure("cannot read " + path + ": " + FileError(code));
}

// A frame counts 8 bytes a pixel: 4 as decoded (in most formats at most that) and 4 in the picture
// handed to the plug-in. The decoders refuse the same number of pixels before they allocate.
void VideoInput::CheckFrameSize(int pictureWidth, int pictureHeight) const {
  const FrameLimit& limit = settings.limit;
  const int64_t bytes = int64_t(pictureWidth) * pictureHeight * kFrameBytesPerPixel;
  if (pictureWidth <= limit.width && pictureHeight <= limit.height && bytes <= limit.bytes) return;
  throw Failure(path + ": a picture of " + PixelsText(pictureWidth, pictureHeight) +
                " pixels takes " + SizeText(bytes) + " a frame, beyond the limit of " +
                PixelsText(limit.width, limit.height) + " pixels and " + SizeText(limit.bytes) +
                " (--max-frame-size changes it)");
}

void VideoInput::BuildIndex() {
  std::vector<IndexEntry> entries;
  bool timestamped = true;
  int result = 0;
  // The other streams are looked at too: where the sound and subtitles lie decides how they are
  // cut to the frames.
  std::vector<StreamSpan> others(format->nb_streams);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVMediaType type = format->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_DATA)
      format->streams[i]->discard = AVDISCARD_DEFAULT;
  }
  // A digest needs the pictures' bytes, which are otherwise passed over, and the file's tags,
  // which the join takes too.
  std::optional<Sha256> digest;
  std::optional<RawPicturesPassedOver> passedOver;
  if (settings.digestContent) {
    digest.emplace();
    AddTags(*digest, format->metadata);
    for (unsigned i = 0; i < format->nb_streams; ++i)
      AddTags(*digest, format->streams[i]->metadata);
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
      const AVChapter* chapter = format->chapters[i];
      digest->Add(std::to_string(chapter->start) + "-" + std::to_string(chapter->end) + "\n");
      AddTags(*digest, chapter->metadata);
    }
  } else {
    passedOver.emplace(format.get(), format->streams[streamIndex]);
  }
  int64_t digested = 0;
  while ((result = av_read_frame(format.get(), packet.get())) >= 0) {
    if (digest) {
      digest->Add(std::to_string(packet->stream_index) + ":");
      digest->AddPacket(packet->data, size_t(packet->size));
      ++digested;
    }
    if (packet->stream_index == streamIndex && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
      if (packet->pts == AV_NOPTS_VALUE) timestamped = false;
      entries.push_back({packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->duration});
    } else if (packet->stream_index != streamIndex) {
      StreamSpan& span = others[size_t(packet->stream_index)];
      const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      ++span.packets;
      if (time != AV_NOPTS_VALUE) {
        const int64_t end = time + std::max<int64_t>(packet->duration, 0);
        span.start = span.start == kNoTime ? time : std::min(span.start, time);
        span.lastStart = span.lastStart == kNoTime ? time : std::max(span.lastStart, time);
        span.end = span.end == kNoTime ? end : std::max(span.end, end);
      }
    }
    av_packet_unref(packet.get());
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (int(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
  }
  if (result != AVERROR_EOF) {
    CheckSequence(int64_t(entries.size()));
    ThrowReadFailure(result);
  }
  if (entries.empty()) throw Failure(path + ": the video has no frames");

  const int64_t frameDuration =
      std::max<int64_t>(1, av_rescale_q(1, AVRational{rate.den, rate.num}, timeBase));
  auto built =
      std::make_shared<MediaIndex>(IndexOf(std::move(entries), timestamped, frameDuration));
  built->others = std::move(others);
  if (digest) built->contentDigest = DigestText(digested, *digest);
  index = std::move(built);
}

// The image sequence reader stops at the first number missing, as if the sequence ended there.
void VideoInput::CheckSequence(int64_t framesRead) const {
  namespace fs = std::filesystem;
  if (std::strcmp(format->iformat->name, "image2") != 0) return;
  std::error_code error;
  const fs::path pattern(path);
  if (fs::exists(pattern, error)) return;
  const std::string name = pattern.filename().string();
  const size_t percent = name.find('%');
  const size_t d = name.find('d', percent);
  if (percent == std::string::npos || d == std::string::npos) return;
  const std::string prefix = name.substr(0, percent);
  const std::string suffix = name.substr(d + 1);
  const fs::path directory = pattern.parent_path().empty() ? "." : pattern.parent_path();
  std::vector<int64_t> numbers;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string file = entry.path().filename().string();
    if (file.size() <= prefix.size() + suffix.size() || file.rfind(prefix, 0) != 0 ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits =
        file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const int number = std::stoi(digits);
    char formatted[1024];
    if (av_get_frame_filename2(formatted, sizeof formatted, name.c_str(), number, 0) == 0 &&
        file == formatted)
      numbers.push_back(number);
  }
  if (numbers.empty()) return;
  std::sort(numbers.begin(), numbers.end());
  const int64_t missing = numbers.front() + framesRead;
  if (numbers.back() < missing) return;
  char missingName[1024];
  char lastName[1024];
  av_get_frame_filename2(missingName, sizeof missingName, name.c_str(), int(missing), 0);
  av_get_frame_filename2(lastName, sizeof lastName, name.c_str(), int(numbers.back()), 0);
  // The reader stops alike at a picture it cannot read.
  const fs::path missingPath = pattern.parent_path() / missingName;
  std::string what = "is missing";
  if (fs::is_regular_file(missingPath, error)) {
    what = fs::file_size(missingPath, error) == 0
               ? "is empty (0 bytes): replace it with the picture"
               : "cannot be read as a picture: replace it";
  }
  throw Failure(path + ": frame " + std::to_string(framesRead) + " of the sequence, " +
                missingPath.string() + ", " + what + " (the sequence goes on to " + lastName + ")");
}

void VideoInput::SeekToKey(size_t keyPosition) {
  if (streamed)
    throw Failure(path + ": a pipe or stream can be read only once, in order (save it to a file)");
  // The first key frame too is sought rather than read again from the start: the index pass
  // leaves the reader at the end, and opening the file anew for it would open it once more for
  // every reader.
  if (index->seekable) {
    const int64_t key = index->keyFrames[keyPosition];
    if (av_seek_frame(format.get(), streamIndex, index->timestamps[size_t(key)],
                      AVSEEK_FLAG_BACKWARD) >= 0) {
      avcodec_flush_buffers(decoder.get());
      positioned = true;
      lastDecoded = key - 1;
      endOfInput = false;
      return;
    }
  }
  // From the start, where the input cannot seek: reading the file again is the one way that
  // works for every input.
  Open();
}

AVFrame* VideoInput::DecodeNext() {
  while (true) {
    int result = avcodec_receive_frame(decoder.get(), decoded.get());
    if (result >= 0) return decoded.get();
    if (result == AVERROR_EOF || endOfInput) return nullptr;
    if (result != AVERROR(EAGAIN)) throw Failure(path + ": cannot decode: " + AvError(result));
    result = av_read_frame(format.get(), packet.get());
    // A stream's end is its length, so a stream that fails is no shorter stream.
    if (result < 0 && streamed && result != AVERROR_EOF) ThrowReadFailure(result);
    if (result < 0) {
      endOfInput = true;
      result = avcodec_send_packet(decoder.get(), nullptr);
      if (result < 0 && result != AVERROR_EOF)
        throw Failure(path + ": cannot decode: " + AvError(result));
      continue;
    }
    if (packet->stream_index == streamIndex) {
      if (streamDigest && streamPacketsDigested < settings.streamDigestPackets) {
        streamDigest->AddPacket(packet->data, size_t(packet->size));
        ++streamPacketsDigested;
      }
      // A damaged packet costs its frame, not the clip: the frame is then reported missing.
      // Running out of memory is no damage.
      result = avcodec_send_packet(decoder.get(), packet.get());
      if (result == AVERROR(ENOMEM)) throw Failure(path + ": cannot decode: " + AvError(result));
    }
    av_packet_unref(packet.get());
  }
}

std::string VideoInput::ContentDigest() const {
  if (streamDigest) return DigestText(streamPacketsDigested, *streamDigest);
  return index->contentDigest;
}

int64_t VideoInput::FrameNumberOf(const AVFrame* frame) const {
  if (!index->seekable) return lastDecoded + 1;
  const int64_t timestamp =
      frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  if (timestamp == AV_NOPTS_VALUE) return lastDecoded >= 0 ? lastDecoded + 1 : -1;
  const auto& timestamps = index->timestamps;
  const auto after = std::upper_bound(timestamps.begin(), timestamps.end(), timestamp);
  return int64_t(after - timestamps.begin()) - 1;
}

size_t VideoInput::KeyPositionFor(int64_t frame) const {
  const auto& keys = index->keyFrames;
  const auto after = std::upper_bound(keys.begin(), keys.end(), frame);
  return size_t(after - keys.begin()) - 1;
}

void VideoInput::Store(int64_t frame, const AVFrame* source) {
  if (cacheCapacity == 0) return;
  if (auto found = cache.find(frame); found != cache.end()) {
    found->second.lastUse = ++useCounter;
    return;
  }
  // A reference to the decoded picture, not a copy: the decoder's buffer pool grows by the
  // frames the cache holds, as much as copies would take, less those the decoder still refers to.
  FramePtr kept;
  if (cache.size() >= cacheCapacity) {
    auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    kept = std::move(oldest->second.frame);
    cache.erase(oldest);
    av_frame_unref(kept.get());
  } else {
    kept.reset(av_frame_alloc());
    if (!kept) throw Failure("out of memory");
  }
  if (const int result = av_frame_ref(kept.get(), source); result < 0)
    throw Failure(path + ": cannot keep a decoded frame: " + AvError(result));
  cache.emplace(frame, Cached{std::move(kept), ++useCounter});
}

const AVFrame* VideoInput::Fetch(int64_t frame) {
  if (frame == currentNumber) return current.get();
  if (auto found = cache.find(frame); found != cache.end()) {
    found->second.lastUse = ++useCounter;
    return found->second.frame.get();
  }
  if (frame == pendingNumber) {
    av_frame_unref(current.get());
    av_frame_move_ref(current.get(), pending.get());
    currentNumber = frame;
    pendingNumber = -1;
    return current.get();
  }
  size_t keyPosition = KeyPositionFor(frame);
  // Decoding on from where the decoder stands beats a seek unless a key frame lies in between.
  const bool readOn = positioned && lastDecoded < frame &&
                      (!index->seekable || index->keyFrames[keyPosition] <= lastDecoded + 1);
  bool sought = !readOn;
  if (sought) SeekToKey(keyPosition);
  pendingNumber = -1;
  // Reading on, the frame handed out last came from the stream just before this one.
  int64_t heldNumber = -1;
  if (readOn && currentNumber >= 0 && currentNumber < frame) {
    av_frame_unref(held.get());
    if (av_frame_ref(held.get(), current.get()) < 0) throw Failure("out of memory");
    heldNumber = currentNumber;
  }
  while (true) {
    const int64_t firstGood = index->keyFrames[keyPosition];
    while (AVFrame* next = DecodeNext()) {
      const int64_t number = FrameNumberOf(next);
      if (number < 0) continue;
      lastDecoded = number;
      if (number == frame) {
        av_frame_unref(current.get());
        av_frame_move_ref(current.get(), next);
        currentNumber = number;
        Store(number, current.get());
        return current.get();
      }
      // Past the frame after frames before it, or from the very start: the stream lacks it (a
      // damaged packet).
      if (number > frame && (heldNumber >= 0 || keyPosition == 0 || !index->seekable))
        return StandIn(frame, heldNumber, next, number);
      if (number > frame) break;  // the seek landed after the frame
      if (number >= firstGood) Store(number, next);
      av_frame_unref(held.get());
      av_frame_move_ref(held.get(), next);
      heldNumber = number;
    }
    if (streamed) return nullptr;
    if (heldNumber >= 0) return StandIn(frame, heldNumber, nullptr, -1);
    // The frame did not come: start again from an earlier key frame, at last from the start.
    if (sought && (keyPosition == 0 || !index->seekable)) {
      int refusedWidth = 0;
      int refusedHeight = 0;
      if (TakeRefusedPictureSize(&refusedWidth, &refusedHeight)) {
        CheckFrameSize(refusedWidth, refusedHeight);
        throw Failure(path + ": frame " + std::to_string(frame) + " is a picture of " +
                      PixelsText(refusedWidth, refusedHeight) +
                      " pixels, beyond what --max-frame-size allows");
      }
      throw Failure(path + ": cannot decode frame " + std::to_string(frame));
    }
    if (sought) --keyPosition;
    SeekToKey(keyPosition);
    sought = true;
  }
}

const AVFrame* VideoInput::StandIn(int64_t frame, int64_t heldNumber, AVFrame* next,
                                   int64_t nextNumber) {
  NoteDamaged(frame);
  if (next != nullptr) {
    av_frame_unref(pending.get());
    av_frame_move_ref(pending.get(), next);
    pendingNumber = nextNumber;
  }
  av_frame_unref(current.get());
  if (heldNumber >= 0) {
    av_frame_move_ref(current.get(), held.get());
  } else if (av_frame_ref(current.get(), pending.get()) < 0) {
    throw Failure("out of memory");
  }
  currentNumber = frame;
  return current.get();
}

void VideoInput::NoteDamaged(int64_t frame) {
  if (settings.strict)
    throw Failure(path + ": frame " + std::to_string(frame) +
                  " is damaged (--strict stops at the first damaged frame)");
  const auto place = std::lower_bound(damaged.begin(), damaged.end(), frame);
  if (place == damaged.end() || *place != frame) damaged.insert(place, frame);
}

std::string VideoInput::Shortfall() const {
  if (streamed) return {};
  const AVStream* stream = format->streams[streamIndex];
  const int64_t found = index->frameCount;
  // A few frames may be left out on purpose (those before the first key frame): only a clear
  // shortfall is told.
  const auto clear = [](double got, double announced) { return got < announced * 0.95 - 1.0; };
  if (stream->nb_frames > 0) {
    if (!clear(double(found), double(stream->nb_frames))) return {};
    return path + ": " + std::to_string(found) + " frames found, of the " +
           std::to_string(stream->nb_frames) +
           " its header announces (the file may be cut short); the frames found are rendered";
  }
  double announced = stream->duration > 0 ? double(stream->duration) * av_q2d(timeBase) : 0.0;
  unsigned hours = 0;
  unsigned minutes = 0;
  double seconds = 0.0;
  const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
  if (announced <= 0.0 && tag != nullptr &&
      std::sscanf(tag->value, "%u:%u:%lf", &hours, &minutes, &seconds) == 3)
    announced = hours * 3600.0 + minutes * 60.0 + seconds;
  if (announced <= 0.0 || !index->seekable) return {};
  const double covered = double(index->end - index->timestamps.front()) * av_q2d(timeBase);
  if (!clear(covered, announced)) return {};
  char text[160];
  std::snprintf(text, sizeof text,
                ": its %lld frames cover %.2f s of the %.2f s its header announces (the file may "
                "be cut short); the frames found are rendered",
                static_cast<long long>(found), covered, announced);
  return path + text;
}

int64_t VideoInput::FrameTime(int64_t frame) const {
  if (streamed) return frame == streamTimeFrame ? streamTime : kNoTime;
  if (!index->seekable) return Clip::FrameTime(frame);
  if (frame >= index->frameCount) return index->end;
  return index->timestamps[size_t(frame)];
}

bool VideoInput::Has(int64_t frame) {
  if (!streamed) return Clip::Has(frame);
  const AVFrame* decodedFrame = frame >= 0 ? Fetch(frame) : nullptr;
  if (decodedFrame != nullptr) TimeStreamFrame(frame, *decodedFrame);
  return decodedFrame != nullptr;
}

void VideoInput::TimeStreamFrame(int64_t frame, const AVFrame& decodedFrame) {
  if (frame == streamTimeFrame) return;
  // A frame without a time of its own, or with one no later than the frame before (a frame
  // shown in place of a missing one), follows the one before by a frame at the mean rate.
  const int64_t own = decodedFrame.best_effort_timestamp;
  const int64_t step =
      std::max<int64_t>(1, av_rescale_q(1, AVRational{rate.den, rate.num}, timeBase));
  if (own != AV_NOPTS_VALUE && (streamTime == kNoTime || own > streamTime)) {
    streamTime = own;
  } else {
    streamTime = streamTime == kNoTime ? 0 : streamTime + step;
  }
  streamTimeFrame = frame;
}

const AVFrame* VideoInput::FetchForReading(int64_t frame) {
  if (frame < 0 || (!streamed && frame >= index->frameCount))
    throw Failure(path + ": no frame " + std::to_string(frame));
  const AVFrame* decodedFrame = Fetch(frame);
  if (decodedFrame == nullptr)
    throw Failure(path + ": the stream ended before frame " + std::to_string(frame));
  if ((decodedFrame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || decodedFrame->decode_error_flags != 0)
    NoteDamaged(frame);
  if (streamed) TimeStreamFrame(frame, *decodedFrame);
  return decodedFrame;
}

FieldOrder VideoInput::Read(int64_t frame, host::Image& image) {
  const AVFrame* decodedFrame = FetchForReading(frame);
  conversion.Convert(decodedFrame, orientation, image);
  return FieldsOfFrame(decodedFrame);
}

FieldOrder VideoInput::FieldsOf(int64_t frame) {
  return FieldsOfFrame(FetchForReading(frame));
}

ComRef<host::Image> VideoInput::Lend(int64_t frame, const host::ImageShape& shape,
                                     FieldOrder* fields) {
  // The frame is handed away and decoded again if it is asked for again. A frame missing from the
  // file is shown as the one before it, decoded again from its key frame: when the next frame is
  // a key frame, that is this one. A stream cannot be read again.
  if (access != ClipAccess::Sequential || streamed || !orientation.Upright() ||
      shape.bitDepth != 32 || shape.bottomUp || shape.negativeStride || shape.rowPadding != 0)
    return {};
  const bool nextIsKey = frame + 1 >= index->frameCount ||
                         (index->seekable && std::binary_search(index->keyFrames.begin(),
                                                                index->keyFrames.end(), frame + 1));
  if (!nextIsKey) return {};
  const AVFrame* decodedFrame = FetchForReading(frame);
  const auto source = AVPixelFormat(decodedFrame->format);
  const size_t rowBytes = size_t(shape.width) * 4;
  const AVBufferRef* buffer = decodedFrame->buf[0];
  // Only this reader may hold the memory, whose rows must be the image's exactly.
  const bool exact =
      decodedFrame == current.get() && (source == AV_PIX_FMT_BGR0 || source == AV_PIX_FMT_BGRA) &&
      decodedFrame->width == int(shape.width) && decodedFrame->height == int(shape.height) &&
      size_t(decodedFrame->linesize[0]) == rowBytes && buffer != nullptr &&
      decodedFrame->buf[1] == nullptr && av_buffer_is_writable(buffer) != 0 &&
      decodedFrame->data[0] >= buffer->data &&
      size_t(decodedFrame->data[0] - buffer->data) + rowBytes * shape.height <= buffer->size;
  if (!exact) return {};
  std::shared_ptr<AVFrame> kept(av_frame_alloc(), [](AVFrame* kept) { av_frame_free(&kept); });
  if (!kept) throw Failure("out of memory");
  *fields = FieldsOfFrame(decodedFrame);
  av_frame_move_ref(kept.get(), current.get());
  currentNumber = -1;
  ClearPaddingInPlace(kept->data[0], kept->linesize[0], shape.width, shape.height);
  uint8_t* pixels = kept->data[0];
  ComRef<host::Image> image = host::Image::Wrap(shape, pixels, std::move(kept));
  if (!image) throw Failure("out of memory");
  return image;
}

std::unique_ptr<Clip> VideoInput::Reopen(ClipAccess newAccess) const {
  return std::make_unique<VideoInput>(path, newAccess, settings, index);
}

}  // namespace lumov::tool
