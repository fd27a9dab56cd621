/*
 * Turns the effect's rendered pictures, or packets copied from another video, into one output: a
 * container file through a muxer, a single picture, or a numbered sequence of pictures. The
 * constructor checks the format against the settings, picks the encoder, opens a temporary target
 * beside the output and writes the header; when any of that throws, what was made is discarded.
 * Pictures come in through Convert or Lend, Write gives them their times, and Encode hands each
 * packet to WritePacket or WritePicture by kind. Finish flushes the encoder, writes the trailer,
 * seals a part by reading it back, and only then gives the temporary file or pictures the output's
 * name. When Finish did not complete, the destructor discards them instead.
 */
#include "output/video_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "ffmpeg/encode.h"
#include "ffmpeg/errors.h"
#include "ffmpeg/frame_times.h"
#include "ffmpeg/interrupt.h"
#include "ffmpeg/open_input.h"
#include "ffmpeg/takes_codec.h"
#include "output/part_seal.h"
#include "output/temporary_file.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

// Fills the pattern's %d with the number, e.g. "frame%04d.png" with 7 gives "frame0007.png". The
// number is cut to int, and a negative result from FFmpeg throws.
std::string PictureName(const std::string& pattern, int64_t number) {
  char formatted[1024];
  if (av_get_frame_filename2(formatted, sizeof formatted, pattern.c_str(), int(number), 0) < 0)
    throw Failure("cannot name picture " + std::to_string(number) + " after " + pattern);
  return formatted;
}

// Rows start on boundaries that the scaler's and the encoders' vector code can use.
constexpr int kPictureAlignment = 64;

// Pixel formats tried for an encoder that takes any.
constexpr AVPixelFormat kCommonPixelFormats[] = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_GRAY8, AV_PIX_FMT_NV12,
    AV_PIX_FMT_BGR0,    AV_PIX_FMT_BGR24,   AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGRA,  AV_PIX_FMT_NONE};

}  // namespace

// The packet is allocated here and reused by every Encode. A constructor that throws gets no
// destructor, so Discard (which ends a written header and removes the temporary) and Close run
// here before the exception goes on.
VideoOutput::VideoOutput(const std::string& path, const OutputSettings& settings)
    : path(path), settings(settings), packet(av_packet_alloc()) {
  if (!packet) throw Failure("out of memory");
  try {
    Start();
  } catch (...) {
    Discard();
    Close();
    throw;
  }
}

void VideoOutput::Start() {
  // The format's name chooses the kind: "null" writes nothing anywhere and "image2" writes
  // pictures as files of their own. kind is set only for image2.
  const AVOutputFormat* format = OutputFormat();
  nothing = std::strcmp(format->name, "null") == 0;
  const bool pictureFiles = std::strcmp(format->name, "image2") == 0;
  // Such formats (segments, playlists, several outputs at once) open their files themselves,
  // beyond the temporary file that keeps an output whole or untouched.
  if ((format->flags & AVFMT_NOFILE) != 0 && !nothing && !pictureFiles) {
    const std::string named =
        settings.formatName.empty() ? "\"" + path + "\"" : "--format " + settings.formatName;
    throw UsageError(named + ": the " + format->name +
                     " format writes files of its own, which lumov cannot keep whole or untouched "
                     "on failure; render into one file (.mkv, .mp4, ...) and make the " +
                     format->name + " output from it with ffmpeg");
  }
  // Picture files are separate files, which standard output cannot hold.
  if (path == "-" && pictureFiles)
    throw UsageError("--format " + settings.formatName + ": cannot be written to standard output");
  if (path != "-" && std::strcmp(format->name, "image2") == 0) {
    // Pictures are first written into a temporary directory as target / name, so a pattern in a
    // directory name would have no place there.
    if (IsFramePattern(fs::path(path).parent_path().string()))
      throw UsageError("\"" + path + "\": only the file name may hold a %d pattern");
    // A name with a %d pattern becomes a PictureSequence; any other name becomes a SinglePicture,
    // of which only the first picture is written.
    kind = IsFramePattern(fs::path(path).filename().string()) ? Kind::PictureSequence
                                                              : Kind::SinglePicture;
  }
  if (settings.copied != nullptr && kind != Kind::Container)
    throw UsageError("\"" + path + "\": the packets of a video are copied into a video file");
  if (settings.copied == nullptr) ChooseEncoder(format);
  // The null format gets no temporary, so target stays empty and avio_open2 is skipped below.
  if (!nothing) CreateTemporary();
  if (kind == Kind::Container) {
    AVFormatContext* allocated = nullptr;
    int result = avformat_alloc_output_context2(&allocated, format, nullptr, path.c_str());
    if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
    muxer.reset(allocated);
    stream = avformat_new_stream(muxer.get(), nullptr);
    if (stream == nullptr) throw Failure("out of memory");
    if (settings.copied != nullptr) {
      result = avcodec_parameters_copy(stream->codecpar, settings.copied->codecpar);
      // The source container's tag is cleared so this muxer chooses its own tag for the codec.
      stream->codecpar->codec_tag = 0;
    } else {
      result = avcodec_parameters_from_context(stream->codecpar, encoder.get());
    }
    if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
    // Copied packets keep the times the render gave them.
    stream->time_base = encoder ? encoder->time_base : settings.copied->time_base;
    stream->avg_frame_rate = encoder ? encoder->framerate : settings.copied->avg_frame_rate;
    // Some formats (Matroska, y4m) take the pixels' shape from the stream, others from its codec.
    // Copied packets keep the shape their container gave them, which comes before the codec's.
    if (settings.copied != nullptr && settings.copied->sample_aspect_ratio.num > 0)
      stream->codecpar->sample_aspect_ratio = settings.copied->sample_aspect_ratio;
    // The stream's shape mirrors the codec parameters' shape, so formats reading either see the
    // same value.
    stream->sample_aspect_ratio = stream->codecpar->sample_aspect_ratio;
    if (settings.companion != nullptr) settings.companion->Prepare(muxer.get(), stream);
    // The tags are chained through result, so the first failing call's error is the one thrown at
    // the end. The seal's placeholder is reserved in the header, and SealPart overwrites it once
    // the file is complete.
    if (!settings.partTags.empty()) {
      for (const auto& [name, value] : settings.partTags) {
        if (result >= 0) result = av_dict_set(&muxer->metadata, name.c_str(), value.c_str(), 0);
      }
      const std::string video =
          DescribeVideo(stream->codecpar) + (encoder->gop_size == 1 ? kEveryFrameKey : "");
      if (result >= 0) result = av_dict_set(&muxer->metadata, kVideoTag, video.c_str(), 0);
      sealPlaceholder = SealPlaceholder();
      if (result >= 0) result = av_dict_set(&muxer->metadata, kSealTag, sealPlaceholder.c_str(), 0);
      // Matroska's checksum of its tags would not cover the seal written over the placeholder.
      if (result >= 0 && muxer->oformat->priv_class != nullptr) {
        result = av_opt_set(muxer->priv_data, "write_crc32", "0", 0);
        // A format without this private option still takes the tags, so a missing option is not a
        // failure.
        if (result == AVERROR_OPTION_NOT_FOUND) result = 0;
      }
      // MP4 and MOV keep tags of other names only when asked to.
      if (result >= 0 && muxer->oformat->priv_class != nullptr) {
        result = av_opt_set(muxer->priv_data, "movflags", "+use_metadata_tags", 0);
        if (result == AVERROR_OPTION_NOT_FOUND) result = 0;
      }
      if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
    }
    // A signal stops a write that waits on a pipe nobody reads.
    muxer->interrupt_callback = InterruptCallback();
    if (!nothing) {
      result = avio_open2(&muxer->pb, target.c_str(), AVIO_FLAG_WRITE, &muxer->interrupt_callback,
                          nullptr);
      if (result < 0) throw Failure("cannot write " + path + ": " + FileError(result));
    }
    // The token line is written only for a y4m file that is really written; otherwise the muxer
    // writes its header itself.
    const bool tokened =
        !settings.y4mToken.empty() && !nothing && std::strcmp(format->name, "yuv4mpegpipe") == 0;
    result = tokened ? WriteY4mHeader() : avformat_write_header(muxer.get(), nullptr);
    if (result < 0) {
      // When the header is refused for the encoder or pixel format, Refusal gives the user words
      // naming a remedy; otherwise the error is about the file.
      if (const std::string refusal = Refusal(format); !refusal.empty()) throw UsageError(refusal);
      // FileError's words are a reader's.
      throw Failure("cannot write " + path + ": " +
                    (result == AVERROR_INVALIDDATA ? AvError(result) : FileError(result)));
    }
    // Set so that Discard ends the muxer with a trailer even after a later failure.
    headerWritten = true;
  } else if (settings.companion != nullptr) {
    settings.companion->Prepare(nullptr, nullptr);
  }
  // Copied packets are never converted, so they need no picture pool or converter.
  if (settings.copied != nullptr) return;
  // One picture's bytes, with rows aligned to 64, is the size of every buffer in the pool. Each
  // frame's buffer returns to the pool when the frame is freed.
  const int pictureBytes =
      av_image_get_buffer_size(encoder->pix_fmt, encodeWidth, encodeHeight, kPictureAlignment);
  if (pictureBytes < 0) throw Failure("cannot write " + path + ": " + AvError(pictureBytes));
  // Some encoders' vector code reads a little beyond the last row.
  pictures.reset(
      av_buffer_pool_init(size_t(pictureBytes) + AV_INPUT_BUFFER_PADDING_SIZE, av_buffer_alloc));
  if (!pictures) throw Failure("out of memory");
  const bool fullRange =
      encoder->pix_fmt == AV_PIX_FMT_YUVJ420P || encoder->color_range == AVCOL_RANGE_JPEG;
  // The direct converter serves only 4:2:0 encoders, and only when yuv420 accepts the matrix and
  // range; otherwise Convert goes through the scaler.
  directYuv420 =
      (encoder->pix_fmt == AV_PIX_FMT_YUV420P || encoder->pix_fmt == AV_PIX_FMT_YUVJ420P) &&
      yuv420.Prepare(matrix, fullRange);
}

// The muxer writes its header line itself, into memory here, from where it goes to the file with
// the token: the file is written once, as it is for any other output.
int VideoOutput::WriteY4mHeader() {
  std::string header;
  // The header goes into the string, not into pb, so the line can be changed before the file sees
  // it.
  const int result = WriteHeaderToMemory(muxer.get(), &header);
  if (result < 0) return result;
  // The muxer has written its header even if the line is refused below, so Discard must still
  // write its trailer.
  headerWritten = true;
  std::string line = header.substr(0, header.find('\n'));
  // Drops the XYSCSS token from its leading space up to the next space, which leaves more of the
  // length limit for the part's token. When it is the last token, find gives npos and the erase
  // stops at the line's end.
  if (const size_t legacy = line.find(" XYSCSS="); legacy != std::string::npos)
    line.erase(legacy, line.find(' ', legacy + 1) - legacy);
  line += settings.y4mToken;
  if (line.size() > kY4mHeaderMost) {
    throw UsageError("--part: " + path + ": the y4m header line, with what identifies the part, " +
                     "would be " + std::to_string(line.size()) + " characters long, where FFmpeg " +
                     "reads at most " + std::to_string(kY4mHeaderMost) +
                     ": render the parts into .mkv files (FFV1 keeps the exact pixels)");
  }
  line += '\n';
  avio_write(muxer->pb, reinterpret_cast<const unsigned char*>(line.data()), int(line.size()));
  // Zero when the write went well, so the caller can treat this result as it treats
  // avformat_write_header's.
  return muxer->pb->error;
}

// Without Finish the output is discarded, leaving any earlier output under the name untouched.
VideoOutput::~VideoOutput() {
  if (!finished) Discard();
  Close();
}

void VideoOutput::Close() {
  encoder.reset();
  muxer.reset();
}

// Standard output is written directly as pipe:1, with no temporary and nothing to rename.
void VideoOutput::CreateTemporary() {
  if (path == "-") {
    direct = true;
    target = "pipe:1";
    return;
  }
  // An output that is a link is written where the link points, and the link stays.
  destination = kind == Kind::PictureSequence ? fs::path(path) : FollowLinks(path);
  fs::path directory = destination.parent_path();
  if (directory.empty()) directory = ".";
  struct stat existing {};
  const bool exists = ::stat(destination.c_str(), &existing) == 0;
  // Only a regular file, or no file at all, is replaced by a rename.
  if (kind != Kind::PictureSequence && exists && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) throw Failure("cannot write " + path + ": it is a directory");
    // A device or a pipe cannot be replaced by a rename: it is written directly.
    direct = true;
    target = destination;
    return;
  }
  // A sequence gets a temporary directory in the output's directory, later emptied by
  // PlaceSequence; any other output gets a file beside it that Keep renames.
  const bool created = kind == Kind::PictureSequence ? temporary.CreateDirectory(directory)
                                                     : temporary.CreateFile(destination);
  if (!created) throw Failure("cannot write " + path + ": " + FileError(AVERROR(errno)));
  target = temporary.Path();
}

// A frame of the encoder's format and size, without buffers; the caller gives it memory.
FramePtr VideoOutput::NewPicture() const {
  FramePtr picture(av_frame_alloc());
  if (!picture) throw Failure("out of memory");
  picture->format = encoder->pix_fmt;
  picture->width = encodeWidth;
  picture->height = encodeHeight;
  return picture;
}

// Lays the planes out in one pooled buffer with the same alignment used for the pool's size, so
// they always fit.
FramePtr VideoOutput::PooledPicture() {
  FramePtr picture = NewPicture();
  picture->buf[0] = av_buffer_pool_get(pictures.get());
  if (picture->buf[0] == nullptr) throw Failure("out of memory");
  const int result =
      av_image_fill_arrays(picture->data, picture->linesize, picture->buf[0]->data,
                           encoder->pix_fmt, encodeWidth, encodeHeight, kPictureAlignment);
  if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
  return picture;
}

FramePtr VideoOutput::Convert(const host::Image& image, FieldOrder fields) {
  const uint32_t depth = image.Shape().bitDepth;
  if (depth != 24 && depth != 32)
    throw Failure("the effect's output has " + std::to_string(depth) + " bits per pixel");
  // A picture of the expected size is cropped to the encoder's size, any other one scaled.
  const bool expected =
      int(image.Width()) == settings.width && int(image.Height()) == settings.height;
  const int sourceWidth = expected ? encodeWidth : int(image.Width());
  const int sourceHeight = expected ? encodeHeight : int(image.Height());
  FramePtr picture = PooledPicture();
  // Only 32-bit pixels of exactly the encoder's size take the direct 4:2:0 path.
  if (depth == 32 && directYuv420 && sourceWidth == encodeWidth && sourceHeight == encodeHeight) {
    yuv420.Convert(
        image.Row(0), image.PictureStride(), encodeWidth, encodeHeight,
        Yuv420Planes{{picture->data[0], picture->data[1], picture->data[2]},
                     {picture->linesize[0], picture->linesize[1], picture->linesize[2]}});
    SetInterlacing(picture.get(), fields.interlaced, !fields.bottomFirst);
    return picture;
  }
  // made is true only when the scaler context is new. The colour details are set once per context,
  // and a reused context keeps them.
  const bool made =
      scaler.Prepare(sourceWidth, sourceHeight, depth == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0,
                     encodeWidth, encodeHeight, encoder->pix_fmt);
  if (!scaler.Get()) throw Failure("cannot convert pictures for " + path);
  // The source is full-range RGB and the destination takes the encoder's range. Brightness 0 and
  // contrast and saturation of 1 << 16 (1.0 in 16.16) leave the picture unchanged.
  if (made && IsYuv(encoder->pix_fmt) &&
      sws_setColorspaceDetails(
          scaler.Get(), sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(matrix),
          encoder->color_range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16, 1 << 16) < 0) {
    throw Failure("cannot convert pictures for " + path + " to its colour space");
  }
  const uint8_t* source[4] = {image.Row(0), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {image.PictureStride(), 0, 0, 0};
  const int result = sws_scale(scaler.Get(), source, sourceStride, 0, sourceHeight, picture->data,
                               picture->linesize);
  // sws_scale returns the height it wrote; anything but the full encoder height counts as failure.
  if (result != encodeHeight) {
    throw Failure("cannot convert pictures for " + path +
                  (result < 0 ? ": " + AvError(result) : std::string()));
  }
  SetInterlacing(picture.get(), fields.interlaced, !fields.bottomFirst);
  return picture;
}

// The one case where the image's own rows can go to the encoder through Lend: FFV1 taking BGR0 at
// exactly the settings' size, with no cropping, scaling or conversion.
bool VideoOutput::TakesAsStored(const host::Image& image) const {
  return encoder->codec_id == AV_CODEC_ID_FFV1 && encoder->pix_fmt == AV_PIX_FMT_BGR0 &&
         image.Shape().bitDepth == 32 && int(image.Width()) == encodeWidth &&
         int(image.Height()) == encodeHeight && encodeWidth == settings.width &&
         encodeHeight == settings.height;
}

namespace {

// Holds the image for as long as FFmpeg references the frame's buffer.
struct LentImage {
  ComRef<host::Image> image;
  ImagePool* pool;
};

// FFmpeg calls this when the last reference to the lent buffer is dropped. It gives the image back
// to its pool and frees the record.
void GiveBack(void* opaque, uint8_t*) {
  std::unique_ptr<LentImage> lent(static_cast<LentImage*>(opaque));
  lent->pool->Give(std::move(lent->image));
}

}  // namespace

FramePtr VideoOutput::Lend(ComRef<host::Image> image, FieldOrder fields, ImagePool& pool) {
  FramePtr picture = NewPicture();
  picture->data[0] = image->Row(0);
  picture->linesize[0] = image->PictureStride();
  // The buffer spans the rows in memory order, whichever way they are stored.
  const uint32_t lastRow = image->Height() - 1;
  uint8_t* lowest = std::min(image->Row(0), image->Row(lastRow));
  const size_t bytes = size_t(std::abs(image->PictureStride())) * lastRow + image->RowBytes();
  auto lent = std::make_unique<LentImage>(LentImage{std::move(image), &pool});
  picture->buf[0] = av_buffer_create(lowest, bytes, GiveBack, lent.get(), 0);
  if (picture->buf[0] == nullptr) throw Failure("out of memory");
  // The record is owned by the buffer only once av_buffer_create has succeeded. Before that, a
  // throw frees it, and the image reference with it.
  lent.release();
  SetInterlacing(picture.get(), fields.interlaced, !fields.bottomFirst);
  return picture;
}

// Decides each picture's presentation time and whether it is dropped, repeated or encoded, then
// lets the companion catch up to the picture's time.
void VideoOutput::Write(AVFrame& picture, int64_t time) {
  if (SinglePicture() && picturesWritten > 0) return;
  if (!steady) {
    // A container takes the caller's time; pictures are only counted.
    picture.pts = kind == Kind::Container ? time : framesWritten;
    // E.g. with time base 1/1000 and an encoder time base of 1/25, times 0 and 10 both rescale to
    // 0, so the second picture is dropped.
    if (coarseTimes) {
      const AVRational unit{settings.timeBase.num, settings.timeBase.den};
      picture.pts = av_rescale_q(time, unit, encoder->time_base);
      // Two frames within one tick of the coarser time base: the later one is dropped.
      if (framesWritten > 0 && picture.pts <= lastTime) {
        ++dropped;
        return;
      }
      lastTime = picture.pts;
    }
    ++framesWritten;
    Encode(&picture);
  } else {
    // As FFmpeg does by default: a picture whose slot an earlier one took is dropped, and the
    // slots up to a picture's own show the one before it.
    const int64_t slot = SlotAt(time, settings.timeBase, settings.constantRate);
    if (framesWritten == 0)
      nextSlot = SlotAt(settings.firstTime, settings.timeBase, settings.constantRate);
    // E.g. nextSlot 6 after a picture in slot 5: another picture in slot 5 is dropped. A picture
    // in slot 8 first repeats the shown picture in slots 6 and 7.
    if (slot < nextSlot && framesWritten > 0) {
      ++dropped;
    } else {
      RepeatUntil(slot);
      // The picture is kept to be repeated only when frames may leave slots empty.
      if (!settings.evenlyTimed) {
        if (!shown) shown.reset(av_frame_alloc());
        if (!shown) throw Failure("out of memory");
        av_frame_unref(shown.get());
        if (av_frame_ref(shown.get(), &picture) < 0) throw Failure("out of memory");
      }
      picture.pts = slot;
      nextSlot = slot + 1;
      ++framesWritten;
      Encode(&picture);
    }
  }
  // The companion is written up to this picture's time, in AV_TIME_BASE units.
  if (settings.companion != nullptr) {
    const AVRational unit{settings.timeBase.num, settings.timeBase.den};
    settings.companion->WriteUntil(av_rescale_q(time, unit, AV_TIME_BASE_Q));
  }
}

// Does nothing before the first picture is shown, so nothing is repeated before the first picture.
void VideoOutput::RepeatUntil(int64_t slot) {
  while (shown && nextSlot < slot) {
    FramePtr again(av_frame_clone(shown.get()));
    if (!again) throw Failure("out of memory");
    again->pts = nextSlot++;
    Encode(again.get());
    ++repeated;
  }
}

void VideoOutput::Write(const host::Image& image, FieldOrder fields) {
  Write(*Convert(image, fields), 0);
}

// Gives one message for dropped pictures when times are not steady, otherwise one for repeats and
// drops at the constant rate, and empty when there were neither.
std::string VideoOutput::RateNote() const {
  if (!steady && dropped > 0) {
    return path + ": " + std::to_string(dropped) + " frame" + (dropped == 1 ? "" : "s") +
           " dropped, shown within a millisecond of the one before";
  }
  if (repeated == 0 && dropped == 0) return {};
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.4g", settings.constantRate.Value());
  return path + ": " + (muxer ? muxer->oformat->name : "the output") +
         " holds one frame rate: " + std::to_string(repeated) + " picture" +
         (repeated == 1 ? "" : "s") + " repeated and " + std::to_string(dropped) +
         " dropped to show each frame at its time (" + rate + " fps)";
}

void VideoOutput::WriteCopied(AVPacket* copied, AVRational timeBase) {
  // The time is taken in the source's time base before rescaling, for the companion below.
  const int64_t shown = copied->pts != AV_NOPTS_VALUE ? copied->pts : copied->dts;
  av_packet_rescale_ts(copied, timeBase, stream->time_base);
  copied->stream_index = stream->index;
  // A byte position in the source file means nothing in this one.
  copied->pos = -1;
  const int result = av_interleaved_write_frame(muxer.get(), copied);
  if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
  ++framesWritten;
  if (settings.companion != nullptr && shown != AV_NOPTS_VALUE)
    settings.companion->WriteUntil(av_rescale_q(shown, timeBase, AV_TIME_BASE_Q));
}

// A null picture drains the encoder. The one packet is reused, and each packet it yields goes out
// before the next is received.
void VideoOutput::Encode(const AVFrame* picture) {
  const int result = tool::Encode(encoder.get(), picture, packet.get(), [this](AVPacket* encoded) {
    if (kind == Kind::Container) {
      WritePacket(encoded);
    } else {
      WritePicture(encoded);
    }
  });
  if (result < 0) throw Failure("cannot encode " + path + ": " + AvError(result));
}

void VideoOutput::WritePacket(AVPacket* encoded) {
  av_packet_rescale_ts(encoded, encoder->time_base, stream->time_base);
  encoded->stream_index = stream->index;
  const int result = av_interleaved_write_frame(muxer.get(), encoded);
  if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
}

// Each packet is one whole picture file.
void VideoOutput::WritePicture(const AVPacket* encoded) {
  if (SinglePicture() && picturesWritten > 0) return;
  fs::path file = target;
  if (kind == Kind::PictureSequence) {
    const std::string name =
        PictureName(fs::path(path).filename().string(), settings.firstPicture + picturesWritten);
    file = target / name;
    sequenceNames.push_back(name);
  }
  // This local stream shadows the member of the same name.
  std::FILE* stream = std::fopen(file.c_str(), "wb");
  bool written = stream != nullptr && std::fwrite(encoded->data, 1, size_t(encoded->size),
                                                  stream) == size_t(encoded->size);
  if (stream != nullptr && std::fclose(stream) != 0) written = false;
  if (!written) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  ++picturesWritten;
}

void VideoOutput::Finish() {
  // Slots up to the end time show the last picture, so the output lasts as long as the render.
  if (steady && settings.endTime != kNoTime)
    RepeatUntil(SlotAt(settings.endTime, settings.timeBase, settings.constantRate));
  // The held reference is dropped before the encoder is drained.
  shown.reset();
  if (encoder) Encode(nullptr);
  if (settings.companion != nullptr) settings.companion->Finish();
  if (kind == Kind::Container) {
    int result = av_write_trailer(muxer.get());
    // Set even when the trailer fails, so Discard does not write it a second time.
    trailerWritten = true;
    // The file is closed before being read back, so the seal is made from all its bytes on disk.
    if (result >= 0) result = avio_closep(&muxer->pb);
    if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
    // Sealing reads the file back and rewrites it, which a pipe, a device or the null format
    // cannot take.
    if (!settings.partPlace.empty() && !direct && !nothing) SealPart();
  }
  if (kind == Kind::PictureSequence) {
    PlaceSequence();
  } else if (!direct && !nothing) {
    std::error_code error;
    temporary.Keep(destination, error);
    if (error) throw Failure("cannot write " + path + ": " + error.message());
  }
  finished = true;
}

// The part's packets are read back as the join reads them.
void VideoOutput::SealPart() {
  InputFormatPtr written;
  int result = OpenInput(target.string(), written);
  if (result >= 0) result = avformat_find_stream_info(written.get(), nullptr);
  if (result < 0) throw Failure("cannot read back " + path + ": " + AvError(result));
  const bool y4m = std::strcmp(muxer->oformat->name, "yuv4mpegpipe") == 0;
  // A y4m part is placed by its token, any other part by its place.
  FramesDigest frames(y4m ? settings.y4mToken : settings.partPlace);
  PacketPtr read(av_packet_alloc());
  if (!read) throw Failure("out of memory");
  int64_t frameBytes = 0;
  while ((result = av_read_frame(written.get(), read.get())) >= 0) {
    if (read->stream_index == stream->index) {
      frames.Add(*read);
      // After the loop this holds the last packet's size, which WriteY4mSeal needs to find the
      // last frame's header line.
      frameBytes = read->size;
    }
    av_packet_unref(read.get());
  }
  // Only end of file is a clean end to reading.
  if (result != AVERROR_EOF) throw Failure("cannot read back " + path + ": " + AvError(result));
  // The reader is closed before the file is rewritten.
  written.reset();
  const PartSeal seal = frames.Seal(settings.partStream ? settings.partStream() : std::string());
  if (y4m) {
    WriteY4mSeal(target, frameBytes, seal);
  } else if (!WriteSealInPlace(target, sealPlaceholder, seal)) {
    throw UsageError("--part: " + path + ": the " + muxer->oformat->name +
                     " format does not keep the tags that identify a part: render the parts "
                     "into .mkv or .mp4 files");
  }
}

// Every picture takes its place or none does: pictures already there are first moved aside into
// the temporary directory, and put back when one of the new ones cannot be put in place.
void VideoOutput::PlaceSequence() {
  const fs::path directory = fs::path(path).parent_path();
  std::error_code error;
  for (const std::string& name : sequenceNames) {
    // Collisions with directories are checked before anything moves, so a refusal here leaves
    // everything where it was.
    if (fs::is_directory(fs::symlink_status(directory / name, error)))
      throw Failure("cannot write " + (directory / name).string() + ": it is a directory");
  }
  const fs::path aside = target / ".old";
  fs::create_directory(aside, error);
  if (error) throw Failure("cannot write " + path + ": " + error.message());
  std::vector<std::pair<std::string, bool>> placed;  // name, and whether an old one was moved aside
  for (const std::string& name : sequenceNames) {
    // symlink_status makes a link that leads nowhere count as an old picture.
    const bool old = fs::exists(fs::symlink_status(directory / name, error));
    error.clear();
    if (old) fs::rename(directory / name, aside / name, error);
    if (!error) fs::rename(target / name, directory / name, error);
    if (error) {
      const std::string reason = error.message();
      // The picture moved aside for the failing name is put back first. The earlier ones are then
      // undone in reverse order.
      if (old) fs::rename(aside / name, directory / name, error);
      for (auto back = placed.rbegin(); back != placed.rend(); ++back) {
        fs::rename(directory / back->first, target / back->first, error);
        if (back->second) fs::rename(aside / back->first, directory / back->first, error);
      }
      throw Failure("cannot write " + (directory / name).string() + ": " + reason + "; " + path +
                    " left as it was");
    }
    placed.emplace_back(name, old);
  }
  // Removes the temporary directory, with .old and the replaced pictures in it.
  temporary.Remove();
}

// Can run after a partial start: each step checks what exists.
void VideoOutput::Discard() {
  // Some muxers (GIF's) free what they hold only in their trailer.
  if (headerWritten && !trailerWritten) av_write_trailer(muxer.get());
  if (muxer && muxer->pb != nullptr) avio_closep(&muxer->pb);
  temporary.Remove();
}

std::string VideoOutput::Refusal(const AVOutputFormat* format) const {
  // Copied packets have no encoder, so there is nothing to explain.
  if (!encoder) return {};
  std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> parameters(
      avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  if (!parameters || avcodec_parameters_from_context(parameters.get(), encoder.get()) < 0)
    return {};
  if (WritesHeaderFor(format, parameters.get())) return {};
  const std::string codec = encoder->codec->name;
  const std::string refused = av_get_pix_fmt_name(encoder->pix_fmt);
  const AVPixelFormat* formats = SupportedPixelFormats(encoder->codec);
  std::vector<std::string> taken;
  // Tries the encoder's own pixel formats, or the common list when the encoder takes any, keeping
  // those the scaler can produce and the format accepts.
  for (const AVPixelFormat* other = formats != nullptr ? formats : kCommonPixelFormats;
       *other != AV_PIX_FMT_NONE; ++other) {
    if (*other == encoder->pix_fmt || !sws_isSupportedOutput(*other)) continue;
    parameters->format = *other;
    // Raw pictures name their format in the tag, as the encoder sets it.
    if (encoder->codec_id == AV_CODEC_ID_RAWVIDEO)
      parameters->codec_tag = avcodec_pix_fmt_to_codec_tag(*other);
    if (WritesHeaderFor(format, parameters.get())) taken.push_back(av_get_pix_fmt_name(*other));
  }
  const std::string text = path + ": " + format->name + " does not take " + codec + " video";
  // When no other pixel format works and the format has a codec of its own, the user is sent to
  // that codec.
  if (taken.empty() && format->video_codec != AV_CODEC_ID_NONE &&
      format->video_codec != encoder->codec_id) {
    return text + ": leave --codec out for the format's own (" +
           avcodec_get_name(format->video_codec) + "), or choose another encoder";
  }
  if (taken.empty()) return text + ": choose another encoder with --codec";
  std::string list;
  // At most six are listed, with "..." marking more.
  for (size_t i = 0; i < taken.size() && i < 6; ++i) list += (i == 0 ? "" : ", ") + taken[i];
  return text + " in " + refused + ": give --pix-fmt " + taken.front() + " (it takes " + list +
         (taken.size() > 6 ? ", ..." : "") + " from " + codec + ")";
}

// Names encoder and pixel format, or the copied video, and the container when there is one.
std::string VideoOutput::Description() const {
  std::string text =
      encoder ? std::string(encoder->codec->name) + " " + av_get_pix_fmt_name(encoder->pix_fmt)
              : DescribeVideo(stream->codecpar) + " copied";
  if (muxer) text += " in " + std::string(muxer->oformat->name);
  return text;
}

}  // namespace lumov::tool
