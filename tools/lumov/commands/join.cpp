#include "commands/join.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ffmpeg/errors.h"
#include "ffmpeg/ffmpeg.h"
#include "output/temporary_file.h"
#include "output/video_output.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

// A temporary file beside the output, which takes the output's name when Keep is called.
class Temporary {
 public:
  explicit Temporary(const std::string& output) : output(output) {
    if (!file.CreateFile(output))
      throw Failure("cannot write " + output + ": " + std::strerror(errno));
  }

  std::string Path() const { return file.Path().string(); }
  void Keep() {
    std::error_code error;
    file.Keep(output, error);
    if (error) throw Failure("cannot write " + output + ": " + error.message());
  }

 private:
  std::string output;
  TemporaryFile file;
};

// A y4m file is one header line and its frames: the parts' frames follow the first header.
void JoinY4m(const std::vector<std::string>& parts, const std::string& output) {
  Temporary temporary(output);
  std::ofstream out(temporary.Path(), std::ios::binary | std::ios::trunc);
  std::string firstHeader;
  for (const std::string& part : parts) {
    std::ifstream in(part, std::ios::binary);
    std::string header;
    if (!in || !std::getline(in, header) || header.rfind("YUV4MPEG2 ", 0) != 0)
      throw UsageError("cannot join " + part + ": not a y4m file");
    if (firstHeader.empty()) {
      firstHeader = header;
      out << header << '\n';
    } else if (header != firstHeader) {
      throw UsageError("parts do not fit: " + part + " has \"" + header + "\", " + parts.front() +
                       " \"" + firstHeader + "\"");
    }
    out << in.rdbuf();
  }
  out.close();
  if (!out) throw Failure("cannot write " + output + ": " + std::strerror(errno));
  temporary.Keep();
}

struct Part {
  std::string path;
  InputFormatPtr format;
  AVStream* stream = nullptr;
  int64_t begin = 0;
  int64_t end = 0;
  int64_t total = 0;
};

Part OpenPart(const std::string& path) {
  Part part;
  part.path = path;
  AVFormatContext* opened = nullptr;
  int result = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
  if (result < 0) throw Failure("cannot read " + path + ": " + AvError(result));
  part.format.reset(opened);
  result = avformat_find_stream_info(opened, nullptr);
  if (result < 0) throw Failure("cannot read " + path + ": " + AvError(result));
  const int index = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) throw UsageError("cannot join " + path + ": it holds no video");
  part.stream = opened->streams[index];
  const AVDictionaryEntry* tag = av_dict_get(opened->metadata, kPartTag, nullptr, 0);
  long long begin = 0;
  long long end = 0;
  long long total = 0;
  if (tag == nullptr || std::sscanf(tag->value, "%lld-%lld/%lld", &begin, &end, &total) != 3 ||
      begin < 0 || end <= begin || end > total) {
    throw UsageError("cannot join " + path + ": it is not a part that lumov render --part wrote");
  }
  part.begin = begin;
  part.end = end;
  part.total = total;
  return part;
}

std::string Describe(const AVCodecParameters* parameters) {
  const char* pixels = av_get_pix_fmt_name(AVPixelFormat(parameters->format));
  return std::to_string(parameters->width) + "x" + std::to_string(parameters->height) + " " +
         avcodec_get_name(parameters->codec_id) + " " + (pixels != nullptr ? pixels : "?");
}

void CheckFit(const Part& part, const Part& previous, const Part& first) {
  const AVCodecParameters* a = part.stream->codecpar;
  const AVCodecParameters* b = first.stream->codecpar;
  const bool sameExtra = a->extradata_size == b->extradata_size &&
                         (a->extradata_size == 0 ||
                          std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
  if (a->codec_id != b->codec_id || a->width != b->width || a->height != b->height ||
      a->format != b->format || !sameExtra) {
    throw UsageError("parts do not fit: " + part.path + " is " + Describe(a) + ", " + first.path +
                     " " + Describe(b) + (sameExtra ? "" : " with other encoder settings"));
  }
  if (part.total != first.total) {
    throw UsageError("parts do not fit: " + part.path + " is a part of a render of " +
                     std::to_string(part.total) + " frames, " + first.path + " of " +
                     std::to_string(first.total));
  }
  if (part.begin > previous.end) {
    throw UsageError("parts do not fit: frames " + std::to_string(previous.end) + " to " +
                     std::to_string(part.begin - 1) + " are missing between " + previous.path +
                     " and " + part.path);
  }
  if (part.begin < previous.end) {
    throw UsageError("parts do not fit: frames " + std::to_string(part.begin) + " to " +
                     std::to_string(previous.end - 1) + " are in both " + previous.path + " and " +
                     part.path);
  }
}

}  // namespace

void Join(const std::vector<std::string>& paths, const std::string& output, bool quiet) {
  const AVOutputFormat* format = av_guess_format(nullptr, output.c_str(), nullptr);
  if (format == nullptr) throw UsageError("cannot tell the output format from \"" + output + "\"");
  if (std::strcmp(format->name, "yuv4mpegpipe") == 0) {
    JoinY4m(paths, output);
  } else {
    std::vector<Part> parts;
    for (const std::string& path : paths) {
      parts.push_back(OpenPart(path));
      Part& part = parts.back();
      if (parts.size() == 1 && part.begin != 0) {
        throw UsageError("parts do not fit: frames 0 to " + std::to_string(part.begin - 1) +
                         " are missing before " + part.path);
      }
      if (parts.size() > 1) CheckFit(part, parts[parts.size() - 2], parts.front());
    }
    if (parts.back().end != parts.back().total) {
      throw UsageError("parts do not fit: frames " + std::to_string(parts.back().end) + " to " +
                       std::to_string(parts.back().total - 1) + " are missing after " +
                       parts.back().path);
    }

    Temporary temporary(output);
    AVFormatContext* allocated = nullptr;
    int result = avformat_alloc_output_context2(&allocated, format, nullptr, output.c_str());
    if (result < 0) throw Failure("cannot write " + output + ": " + AvError(result));
    OutputFormatPtr muxer(allocated);
    const AVStream* model = parts.front().stream;
    AVStream* stream = avformat_new_stream(muxer.get(), nullptr);
    if (stream == nullptr) throw Failure("out of memory");
    result = avcodec_parameters_copy(stream->codecpar, model->codecpar);
    if (result < 0) throw Failure("cannot write " + output + ": " + AvError(result));
    stream->codecpar->codec_tag = 0;
    stream->time_base = model->time_base;
    stream->avg_frame_rate = model->avg_frame_rate;
    stream->sample_aspect_ratio = model->sample_aspect_ratio;
    result = avio_open(&muxer->pb, temporary.Path().c_str(), AVIO_FLAG_WRITE);
    if (result >= 0) result = avformat_write_header(muxer.get(), nullptr);
    if (result < 0) throw Failure("cannot write " + output + ": " + AvError(result));

    // Each part's time stamps start at 0: they move by where the part begins in the render.
    AVRational rate = model->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = model->r_frame_rate;
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw Failure("out of memory");
    for (Part& part : parts) {
      const int64_t shift = av_rescale_q(part.begin, av_inv_q(rate), stream->time_base);
      bool first = true;
      while ((result = av_read_frame(part.format.get(), packet.get())) >= 0) {
        if (packet->stream_index != part.stream->index) {
          av_packet_unref(packet.get());
          continue;
        }
        if (first && (packet->flags & AV_PKT_FLAG_KEY) == 0)
          throw UsageError("cannot join " + part.path + ": it does not start with a key frame");
        first = false;
        av_packet_rescale_ts(packet.get(), part.stream->time_base, stream->time_base);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
        packet->stream_index = stream->index;
        packet->pos = -1;
        result = av_interleaved_write_frame(muxer.get(), packet.get());
        if (result < 0) throw Failure("cannot write " + output + ": " + AvError(result));
      }
      if (result != AVERROR_EOF) throw Failure("cannot read " + part.path + ": " + AvError(result));
    }
    result = av_write_trailer(muxer.get());
    if (result >= 0) result = avio_closep(&muxer->pb);
    if (result < 0) throw Failure("cannot write " + output + ": " + AvError(result));
    temporary.Keep();
  }
  if (!quiet) std::fprintf(stderr, "lumov: wrote %s (%zu parts)\n", output.c_str(), paths.size());
}

}  // namespace lumov::tool
