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
#include "output/temporary_file.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

bool IsPattern(const std::string& name) {
  char formatted[1024];
  return av_get_frame_filename2(formatted, sizeof formatted, name.c_str(), 0, 0) == 0;
}

std::string PictureName(const std::string& pattern, int64_t number) {
  char formatted[1024];
  if (av_get_frame_filename2(formatted, sizeof formatted, pattern.c_str(), int(number), 0) < 0)
    throw Failure("cannot name picture " + std::to_string(number) + " after " + pattern);
  return formatted;
}

// Rows start on boundaries that the scaler's and the encoders' vector code can use.
constexpr int kPictureAlignment = 64;

constexpr int kMaxLinks = 40;  // as the kernel follows at most

}  // namespace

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
  const AVOutputFormat* format = OutputFormat();
  if (path == "-" && (format->flags & AVFMT_NOFILE) != 0)
    throw UsageError("--format " + settings.formatName + ": cannot be written to standard output");
  if (path != "-" && std::strcmp(format->name, "image2") == 0) {
    if (IsPattern(fs::path(path).parent_path().string()))
      throw UsageError("\"" + path + "\": only the file name may hold a %d pattern");
    kind =
        IsPattern(fs::path(path).filename().string()) ? Kind::PictureSequence : Kind::SinglePicture;
  }
  ChooseEncoder(format);
  CreateTemporary();
  if (kind == Kind::Container) {
    AVFormatContext* allocated = nullptr;
    int result = avformat_alloc_output_context2(&allocated, format, nullptr, path.c_str());
    if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
    muxer.reset(allocated);
    stream = avformat_new_stream(muxer.get(), nullptr);
    if (stream == nullptr) throw Failure("out of memory");
    result = avcodec_parameters_from_context(stream->codecpar, encoder.get());
    if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;
    if (settings.companion != nullptr) settings.companion->Prepare(muxer.get(), stream);
    if (!settings.partRange.empty()) {
      result = av_dict_set(&muxer->metadata, kPartTag, settings.partRange.c_str(), 0);
      // MP4 and MOV keep tags of other names only when asked to.
      if (result >= 0 && muxer->oformat->priv_class != nullptr) {
        result = av_opt_set(muxer->priv_data, "movflags", "+use_metadata_tags", 0);
        if (result == AVERROR_OPTION_NOT_FOUND) result = 0;
      }
      if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
    }
    result = avio_open(&muxer->pb, target.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) throw Failure("cannot write " + path + ": " + FileError(result));
    result = avformat_write_header(muxer.get(), nullptr);
    if (result < 0) throw Failure("cannot write " + path + ": " + FileError(result));
    headerWritten = true;
  } else if (settings.companion != nullptr) {
    settings.companion->Prepare(nullptr, nullptr);
  }
  const int pictureBytes =
      av_image_get_buffer_size(encoder->pix_fmt, encodeWidth, encodeHeight, kPictureAlignment);
  if (pictureBytes < 0) throw Failure("cannot write " + path + ": " + AvError(pictureBytes));
  // Some encoders' vector code reads a little beyond the last row.
  pictures.reset(
      av_buffer_pool_init(size_t(pictureBytes) + AV_INPUT_BUFFER_PADDING_SIZE, av_buffer_alloc));
  if (!pictures) throw Failure("out of memory");
  const bool fullRange =
      encoder->pix_fmt == AV_PIX_FMT_YUVJ420P || encoder->color_range == AVCOL_RANGE_JPEG;
  directYuv420 =
      (encoder->pix_fmt == AV_PIX_FMT_YUV420P || encoder->pix_fmt == AV_PIX_FMT_YUVJ420P) &&
      yuv420.Prepare(encoder->colorspace, fullRange);
}

VideoOutput::~VideoOutput() {
  if (!finished) Discard();
  Close();
}

void VideoOutput::Close() {
  encoder.reset();
  muxer.reset();
}

void VideoOutput::CreateTemporary() {
  if (path == "-") {
    direct = true;
    target = "pipe:1";
    return;
  }
  destination = path;
  // An output that is a link is written where the link points, and the link stays.
  std::error_code error;
  for (int links = 0; kind != Kind::PictureSequence && fs::is_symlink(destination, error);
       ++links) {
    const fs::path target = fs::read_symlink(destination, error);
    if (error || links == kMaxLinks)
      throw Failure("cannot write " + path + ": the link does not lead to a file");
    destination = target.is_absolute() ? target : destination.parent_path() / target;
  }
  fs::path directory = destination.parent_path();
  if (directory.empty()) directory = ".";
  struct stat existing {};
  const bool exists = ::stat(destination.c_str(), &existing) == 0;
  if (kind != Kind::PictureSequence && exists && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) throw Failure("cannot write " + path + ": it is a directory");
    // A device or a pipe cannot be replaced by a rename: it is written directly.
    direct = true;
    target = destination;
    return;
  }
  const bool created = kind == Kind::PictureSequence ? temporary.CreateDirectory(directory)
                                                     : temporary.CreateFile(destination);
  if (!created) throw Failure("cannot write " + path + ": " + FileError(AVERROR(errno)));
  target = temporary.Path();
}

FramePtr VideoOutput::NewPicture() const {
  FramePtr picture(av_frame_alloc());
  if (!picture) throw Failure("out of memory");
  picture->format = encoder->pix_fmt;
  picture->width = encodeWidth;
  picture->height = encodeHeight;
  return picture;
}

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
  if (depth == 32 && directYuv420 && sourceWidth == encodeWidth && sourceHeight == encodeHeight) {
    yuv420.Convert(
        image.Row(0), image.PictureStride(), encodeWidth, encodeHeight,
        Yuv420Planes{{picture->data[0], picture->data[1], picture->data[2]},
                     {picture->linesize[0], picture->linesize[1], picture->linesize[2]}});
    SetInterlacing(picture.get(), fields.interlaced, !fields.bottomFirst);
    return picture;
  }
  const bool made =
      scaler.Prepare(sourceWidth, sourceHeight, depth == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0,
                     encodeWidth, encodeHeight, encoder->pix_fmt);
  if (!scaler.Get()) throw Failure("cannot convert pictures for " + path);
  if (made && IsYuv(encoder->pix_fmt) &&
      sws_setColorspaceDetails(scaler.Get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                               sws_getCoefficients(encoder->colorspace),
                               encoder->color_range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16,
                               1 << 16) < 0) {
    throw Failure("cannot convert pictures for " + path + " to its colour space");
  }
  const uint8_t* source[4] = {image.Row(0), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {image.PictureStride(), 0, 0, 0};
  const int result = sws_scale(scaler.Get(), source, sourceStride, 0, sourceHeight, picture->data,
                               picture->linesize);
  if (result != encodeHeight) {
    throw Failure("cannot convert pictures for " + path +
                  (result < 0 ? ": " + AvError(result) : std::string()));
  }
  SetInterlacing(picture.get(), fields.interlaced, !fields.bottomFirst);
  return picture;
}

bool VideoOutput::TakesAsStored(const host::Image& image) const {
  return encoder->codec_id == AV_CODEC_ID_FFV1 && encoder->pix_fmt == AV_PIX_FMT_BGR0 &&
         image.Shape().bitDepth == 32 && int(image.Width()) == encodeWidth &&
         int(image.Height()) == encodeHeight && encodeWidth == settings.width &&
         encodeHeight == settings.height;
}

namespace {

struct LentImage {
  ComRef<host::Image> image;
  ImagePool* pool;
};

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
  lent.release();
  SetInterlacing(picture.get(), fields.interlaced, !fields.bottomFirst);
  return picture;
}

void VideoOutput::Write(AVFrame& picture) {
  if (SinglePicture() && picturesWritten > 0) return;
  picture.pts = framesWritten++;
  Encode(&picture);
  if (settings.companion != nullptr) settings.companion->WriteUntil(framesWritten);
}

void VideoOutput::Write(const host::Image& image, FieldOrder fields) {
  Write(*Convert(image, fields));
}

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

void VideoOutput::WritePicture(const AVPacket* encoded) {
  if (SinglePicture() && picturesWritten > 0) return;
  fs::path file = target;
  if (kind == Kind::PictureSequence) {
    const std::string name =
        PictureName(fs::path(path).filename().string(), settings.firstPicture + picturesWritten);
    file = target / name;
    sequenceNames.push_back(name);
  }
  std::FILE* stream = std::fopen(file.c_str(), "wb");
  bool written = stream != nullptr && std::fwrite(encoded->data, 1, size_t(encoded->size),
                                                  stream) == size_t(encoded->size);
  if (stream != nullptr && std::fclose(stream) != 0) written = false;
  if (!written) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  ++picturesWritten;
}

void VideoOutput::Finish() {
  Encode(nullptr);
  if (settings.companion != nullptr) settings.companion->Finish();
  if (kind == Kind::Container) {
    int result = av_write_trailer(muxer.get());
    trailerWritten = true;
    if (result >= 0) result = avio_closep(&muxer->pb);
    if (result < 0) throw Failure("cannot write " + path + ": " + AvError(result));
  }
  if (kind == Kind::PictureSequence) {
    PlaceSequence();
  } else if (!direct) {
    std::error_code error;
    temporary.Keep(destination, error);
    if (error) throw Failure("cannot write " + path + ": " + error.message());
  }
  finished = true;
}

// Every picture takes its place or none does: pictures already there are first moved aside into
// the temporary directory, and put back when one of the new ones cannot be put in place.
void VideoOutput::PlaceSequence() {
  const fs::path directory = fs::path(path).parent_path();
  std::error_code error;
  for (const std::string& name : sequenceNames) {
    if (fs::is_directory(fs::symlink_status(directory / name, error)))
      throw Failure("cannot write " + (directory / name).string() + ": it is a directory");
  }
  const fs::path aside = target / ".old";
  fs::create_directory(aside, error);
  if (error) throw Failure("cannot write " + path + ": " + error.message());
  std::vector<std::pair<std::string, bool>> placed;  // name, and whether an old one was moved aside
  for (const std::string& name : sequenceNames) {
    const bool old = fs::exists(fs::symlink_status(directory / name, error));
    error.clear();
    if (old) fs::rename(directory / name, aside / name, error);
    if (!error) fs::rename(target / name, directory / name, error);
    if (error) {
      const std::string reason = error.message();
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
  temporary.Remove();
}

void VideoOutput::Discard() {
  // Some muxers (GIF's) free what they hold only in their trailer.
  if (headerWritten && !trailerWritten) av_write_trailer(muxer.get());
  if (muxer && muxer->pb != nullptr) avio_closep(&muxer->pb);
  temporary.Remove();
}

std::string VideoOutput::Description() const {
  std::string text =
      std::string(encoder->codec->name) + " " + av_get_pix_fmt_name(encoder->pix_fmt);
  if (muxer) text += " in " + std::string(muxer->oformat->name);
  return text;
}

}  // namespace lumov::tool
