/*
 * Carries the input's tags, chapters and display matrix into the output. CopyTags copies every
 * dictionary entry except the ones Stale names as describing the old encoding. CopyChapters clips
 * the chapters to a span and shifts them so the span begins at zero. SetDisplayMatrix attaches a
 * nine-value matrix as stream side data, and CarriesRotation tells whether an output format's name
 * belongs to the QuickTime family. When FFmpeg cannot allocate, these functions throw Failure.
 */
#include "streams/metadata.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ffmpeg/errors.h"

extern "C" {
#include <libavutil/avstring.h>
}

namespace lumov::tool {
namespace {

// Tags that describe how the input was written rather than what it holds: the output's muxer
// writes its own, and a stale rotation tag would turn the upright output again.
bool Stale(const char* key) {
  // Matched without regard to case, so "Encoder" or "bps" count as stale too.
  static constexpr const char* kStale[] = {
      "encoder", "rotate",      "DURATION",      "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES",
      "BPS",     "major_brand", "minor_version", "compatible_brands"};
  for (const char* stale : kStale) {
    if (av_strcasecmp(key, stale) == 0) return true;
  }
  // Keys beginning with "_STATISTICS_" (12 characters) are stale as well; this comparison does
  // heed case.
  return std::strncmp(key, "_STATISTICS_", 12) == 0;
}

}  // namespace

void CopyTags(const AVDictionary* from, AVDictionary** to) {
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry back
  // walks them in order until null.
  while ((entry = av_dict_get(from, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (Stale(entry->key)) continue;
    // Flags 0 let the input's value replace one already under the same key in `to`.
    if (av_dict_set(to, entry->key, entry->value, 0) < 0) throw Failure("out of memory");
  }
}

int CopyChapters(const AVFormatContext* input, AVFormatContext* output, int64_t start,
                 int64_t end) {
  int copied = 0;
  for (unsigned i = 0; i < input->nb_chapters; ++i) {
    const AVChapter* chapter = input->chapters[i];
    // Each chapter keeps its own time base, so the span is converted into it chapter by chapter.
    const int64_t offset = av_rescale_q(start, AV_TIME_BASE_Q, chapter->time_base);
    const int64_t limit =
        end == INT64_MAX ? INT64_MAX : av_rescale_q(end, AV_TIME_BASE_Q, chapter->time_base);
    // The span is half-open: a chapter that ends exactly at the span's start, or begins exactly at
    // its end, is skipped.
    if (chapter->end <= offset || chapter->start >= limit) continue;
    auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (copy == nullptr) throw Failure("out of memory");
    copy->id = chapter->id;
    copy->time_base = chapter->time_base;
    // Example: a chapter from 10 s to 50 s with a span from 20 s to 40 s becomes 0 s to 20 s.
    copy->start = std::max(chapter->start, offset) - offset;
    copy->end = std::min(chapter->end, limit) - offset;
    // Until the array takes it, the copy belongs to this function, so on failure it is freed here.
    // nb_chapters is cast because the helper counts through an int pointer.
    if (av_dict_copy(&copy->metadata, chapter->metadata, 0) < 0 ||
        av_dynarray_add_nofree(&output->chapters, reinterpret_cast<int*>(&output->nb_chapters),
                               copy) < 0) {
      av_dict_free(&copy->metadata);
      av_free(copy);
      throw Failure("out of memory");
    }
    ++copied;
  }
  return copied;
}

void SetDisplayMatrix(AVStream* stream, const int32_t* matrix) {
  // A 3×3 matrix of 32-bit values is 36 bytes.
  constexpr size_t kMatrixBytes = 9 * sizeof(int32_t);
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  AVPacketSideData* data = av_packet_side_data_new(&stream->codecpar->coded_side_data,
                                                   &stream->codecpar->nb_coded_side_data,
                                                   AV_PKT_DATA_DISPLAYMATRIX, kMatrixBytes, 0);
  if (data == nullptr) throw Failure("out of memory");
  std::memcpy(data->data, matrix, kMatrixBytes);
#else
  uint8_t* data = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, kMatrixBytes);
  if (data == nullptr) throw Failure("out of memory");
  std::memcpy(data, matrix, kMatrixBytes);
#endif
}

bool CarriesRotation(const AVOutputFormat* format) {
  // The QuickTime family writes the matrix into its track header; the others have no place
  // for it.
  static constexpr const char* kCarriers[] = {"mov", "mp4",  "3gp",  "3g2",
                                              "psp", "ipod", "ismv", "f4v"};
  // The comparison is exact and heeds case, so only these format names count.
  return std::any_of(std::begin(kCarriers), std::end(kCarriers),
                     [format](const char* name) { return std::strcmp(format->name, name) == 0; });
}

}  // namespace lumov::tool
