// Writing the rendered frames, in the format the output name's extension asks for: .mp4 H.264
// (yuv420p), .mkv FFV1 (lossless), .png one picture or a numbered sequence (a %d pattern), .y4m,
// or whatever else FFmpeg writes for the extension; or with the encoder the user chose. Everything
// goes to a temporary file beside the output that takes the output's name only when all is written;
// until then, and after any failure, an existing output is left as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/video_format.h"
#include "image.h"
#include "output/encoder_choice.h"
#include "output/image_pool.h"
#include "output/output_companion.h"
#include "output/temporary_file.h"
#include "output/yuv420.h"

namespace lumov::tool {

struct OutputSettings {
  int width = 0;
  int height = 0;
  Rational rate;  // the frames' mean rate
  // The times handed to Write are in units of `timeBase`, from the render's first frame. An
  // output that holds one frame rate shows them at `constantRate`.
  Rational timeBase{1, 25};
  Rational constantRate;
  // The frames are known to come evenly at `constantRate`, one for every picture of such an
  // output, which then repeats none.
  bool evenlyTimed = false;
  // When the first frame written is shown, and when the last one ends (kNoTime for a stream):
  // the pictures of an output at one frame rate fill that time.
  int64_t firstTime = 0;
  int64_t endTime = kNoTime;
  FieldOrder fields;  // of the material, for the stream's field order
  // The input's pixel shape and colours, which the output keeps, and with whose matrix and range
  // YUV pictures are made.
  PictureDescription picture;
  OutputCompanion* companion = nullptr;  // borrowed for the output's lifetime
  EncoderChoice encoder;
  // For a part of a render: the number of a sequence's first picture, and the container's tags
  // that identify the render and the part's frames for lumov join, to which the output adds
  // kVideoTag.
  int64_t firstPicture = 0;
  std::vector<std::pair<std::string, std::string>> partTags;
  // For a part written as y4m, which holds no tags: the token its header line carries instead, in
  // place of FFmpeg's XYSCSS token (the C token again, for readers older than it), which makes
  // room in the short line that FFmpeg's reader takes.
  std::string y4mToken;
  // For a part: what places it in its render (its range of frames, or its y4m token), with which
  // the digest of its frames begins, and for a part of a stream, the digest of the packets the
  // stream begins with, known once they are read (PartSeal).
  std::string partPlace;
  std::function<std::string()> partStream;
  std::string formatName;  // FFmpeg's name of the format; empty: by extension
  // For a join: the parts' video stream, whose packets are written as they are (WriteCopied)
  // where the render encodes pictures.
  const AVStream* copied = nullptr;
};

// The video stream a part's render wrote, as DescribeVideo tells it, followed by kEveryFrameKey
// when the encoder was told to make every frame a key frame: a part whose stream is another was
// encoded again since.
inline constexpr char kVideoTag[] = "lumov_video";
inline constexpr char kEveryFrameKey[] = ", every frame a key frame";

// The longest y4m header line that FFmpeg's reader takes (libavformat 59), newline left out.
inline constexpr size_t kY4mHeaderMost = 95;

class VideoOutput {
 public:
  // Chooses format and encoder (UsageError when the extension names none) and creates the
  // temporary file (Failure when the place cannot be written).
  VideoOutput(const std::string& path, const OutputSettings& settings);
  // Without Finish, removes whatever was written.
  ~VideoOutput();
  VideoOutput(const VideoOutput&) = delete;
  VideoOutput& operator=(const VideoOutput&) = delete;

  // A 24- or 32-bit picture of the settings' size (another size is scaled to it), converted into
  // the encoder's format and size. Convert may run on another thread than the rest, one picture
  // ahead or more: the pictures are written in the order they were converted.
  FramePtr Convert(const host::Image& image, FieldOrder fields);
  // Whether the encoder can take `image` as it is stored: a 32-bit picture of its size for FFV1,
  // which ignores the fourth byte and reads no further than the picture's rows.
  bool TakesAsStored(const host::Image& image) const;
  // A picture for the encoder over the rows of `image`, which goes back to `pool` once the
  // encoder no longer holds the picture: the copy Convert makes is saved. Only for an image
  // that TakesAsStored; the pool outlives the output.
  FramePtr Lend(ComRef<host::Image> image, FieldOrder fields, ImagePool& pool);
  // Writes a picture shown at `time` (in units of the settings' time base).
  void Write(AVFrame& picture, int64_t time);
  void Write(const host::Image& image, FieldOrder fields);
  // A packet of the copied stream, one picture, with times in `timeBase`.
  void WriteCopied(AVPacket* packet, AVRational timeBase);
  // Flushes the encoder and gives the result the output's name.
  void Finish();

  // Whether the output shows its pictures at one frame rate, repeating or dropping some to keep
  // their times.
  bool HoldsOneRate() const { return steady; }
  // The null format: the pictures are encoded and nothing is written.
  bool WritesNothing() const { return nothing; }
  // One still picture: only the first frame written is kept.
  bool SinglePicture() const { return kind == Kind::SinglePicture; }
  // The encoder and pixel format chosen, for messages.
  std::string Description() const;
  // Things the user should know about the choices made, one line each.
  const std::vector<std::string>& Notes() const { return notes; }
  // For an output that holds one frame rate, how many pictures were repeated or dropped to show
  // each at its time; empty when none were.
  std::string RateNote() const;

 private:
  enum class Kind { Container, SinglePicture, PictureSequence };

  void Start();
  // The choice of format and encoder (encoder_setup.cpp).
  // The format --format names, else the one the output's extension tells.
  const AVOutputFormat* OutputFormat() const;
  // Why the format does not take the encoder's video, with what it takes instead; empty when it
  // does, as far as its header tells.
  std::string Refusal(const AVOutputFormat* format) const;
  void ChooseEncoder(const AVOutputFormat* format);
  AVPixelFormat ChoosePixelFormat(const AVCodec* codec, AVPixelFormat wanted) const;
  bool OpenEncoder(const AVCodec* codec, AVPixelFormat pixelFormat);
  // The input's pixel shape and colours, as the encoder's settings say them.
  void DescribeColours(AVCodecContext* context);
  void CreateTemporary();
  // FFmpeg's y4m header, with the part's token in it.
  int WriteY4mHeader();
  // A picture of the encoder's format and size, without memory.
  FramePtr NewPicture() const;
  // A picture of the encoder's format and size from the pool.
  FramePtr PooledPicture();
  void Encode(const AVFrame* frame);
  // Writes the picture shown last again until `slot`.
  void RepeatUntil(int64_t slot);
  void WritePacket(AVPacket* packet);
  void WritePicture(const AVPacket* packet);
  void PlaceSequence();
  // Writes into the complete part what tells the join it has every frame its render wrote.
  void SealPart();
  void Discard();
  void Close();

  std::string path;
  OutputSettings settings;
  Kind kind = Kind::Container;
  int encodeWidth = 0;
  int encodeHeight = 0;
  CodecContextPtr encoder;
  std::string encoderError;  // why the last encoder tried did not start
  OutputFormatPtr muxer;
  AVStream* stream = nullptr;
  // Pictures wait to be encoded, and encoders and muxers may keep one after it was sent (in a
  // packet, for the look-ahead): each goes into a buffer of the pool, which grows to as many as
  // are held at once.
  BufferPoolPtr pictures;
  PacketPtr packet;
  Scaler scaler;
  // The matrix of the encoder's YUV pictures, which the stream may leave unnamed.
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  // 32-bit pictures of the encoder's size go to 4:2:0 YUV without the scaler.
  Yuv420Converter yuv420;
  bool directYuv420 = false;
  int64_t framesWritten = 0;
  // An output that holds one frame rate: pictures go into its slots, each frame from the slot
  // that shows its time on.
  bool steady = false;
  bool coarseTimes = false;  // the encoder's time base is coarser than the times given
  int64_t lastTime = 0;      // of the picture written last, in the encoder's time base
  int64_t nextSlot = 0;
  FramePtr shown;  // the picture written last, to repeat
  int64_t repeated = 0;
  int64_t dropped = 0;
  int64_t picturesWritten = 0;
  bool finished = false;
  bool headerWritten = false;
  bool trailerWritten = false;

  std::filesystem::path destination;  // the output, or the file its link leads to
  // Where the output is written: the temporary file or, for a sequence, directory; or the
  // output itself when it is a device or pipe.
  std::filesystem::path target;
  TemporaryFile temporary;
  bool direct = false;                     // the output is a device or pipe: written as is
  bool nothing = false;                    // the null format, which writes no file
  std::vector<std::string> sequenceNames;  // pictures written into the temporary directory
  std::vector<std::string> notes;
  std::string sealPlaceholder;  // the part's seal tag until it is written
};

}  // namespace lumov::tool
