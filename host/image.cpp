#include "image.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumov::host {
namespace {

// How the output samples of one axis are made from the input samples. Weights are single
// precision: eight-bit samples need no more, and the passes vectorize twice as wide.
struct Taps {
  std::vector<uint32_t> first;  // first input sample of each output sample
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;  // into weights
  std::vector<float> weights;
};

Taps MakeTaps(uint32_t inSize, uint32_t outSize) {
  Taps taps;
  taps.first.resize(outSize);
  taps.count.resize(outSize);
  taps.offset.resize(outSize);
  const double scale = double(inSize) / double(outSize);
  for (uint32_t i = 0; i < outSize; ++i) {
    taps.offset[i] = uint32_t(taps.weights.size());
    if (outSize < inSize) {
      // Area average: every input sample weighs by how much of it the output sample covers.
      const double low = i * scale;
      const double high = std::min(double(inSize), (i + 1) * scale);
      const auto begin = uint32_t(low);
      const auto end = std::min(inSize, uint32_t(std::ceil(high)));
      taps.first[i] = begin;
      taps.count[i] = end - begin;
      for (uint32_t j = begin; j < end; ++j) {
        const double covered = std::min(high, double(j + 1)) - std::max(low, double(j));
        taps.weights.push_back(float(covered / scale));
      }
    } else {
      // Bilinear between the two input samples around the output sample's centre.
      const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(inSize - 1));
      const auto below = uint32_t(centre);
      const double fraction = centre - below;
      taps.first[i] = below;
      if (below + 1 < inSize) {
        taps.count[i] = 2;
        taps.weights.push_back(float(1.0 - fraction));
        taps.weights.push_back(float(fraction));
      } else {
        taps.count[i] = 1;
        taps.weights.push_back(1.0f);
      }
    }
  }
  return taps;
}

// One row across: every output pixel from the input pixels its taps name, channel by channel.
// The usual pixel sizes get a fixed channel count so that the inner loop unrolls.
template <uint32_t kChannels>
void ResampleRow(const uint8_t* in, float* out, const Taps& taps, uint32_t outWidth,
                 uint32_t channels) {
  const uint32_t n = kChannels != 0 ? kChannels : channels;
  for (uint32_t x = 0; x < outWidth; ++x, out += n) {
    const float* weight = taps.weights.data() + taps.offset[x];
    const uint8_t* pixel = in + size_t(taps.first[x]) * n;
    for (uint32_t c = 0; c < n; ++c) out[c] = 0.0f;
    for (uint32_t t = 0; t < taps.count[x]; ++t, pixel += n)
      for (uint32_t c = 0; c < n; ++c) out[c] += weight[t] * pixel[c];
  }
}

void ResampleRow(const uint8_t* in, float* out, const Taps& taps, uint32_t outWidth,
                 uint32_t channels) {
  switch (channels) {
    case 1:
      return ResampleRow<1>(in, out, taps, outWidth, channels);
    case 3:
      return ResampleRow<3>(in, out, taps, outWidth, channels);
    case 4:
      return ResampleRow<4>(in, out, taps, outWidth, channels);
    default:
      return ResampleRow<0>(in, out, taps, outWidth, channels);
  }
}

// Samples are never negative, so truncating after adding one half rounds to nearest.
uint8_t ToByte(float value) {
  return uint8_t(std::min(value + 0.5f, 255.0f));
}

// How much of each input sample an output sample covers when `inSize` samples shrink to
// `outSize`, in whole numbers: counted in 1/outSize of a sample and divided by the sizes' common
// divisor, so that every output sample's weights add up to `total`.
struct Coverage {
  uint32_t inSize = 0;
  uint32_t outSize = 0;
  std::vector<uint32_t> first;  // first input sample of each output sample
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;  // into weights
  std::vector<uint32_t> weights;
  uint32_t total = 0;
  // The output size divides the input size: every output sample covers `total` whole input
  // samples of weight 1, one run after the other.
  bool wholeRuns = false;
};

Coverage MakeCoverage(uint32_t inSize, uint32_t outSize) {
  Coverage coverage;
  coverage.inSize = inSize;
  coverage.outSize = outSize;
  coverage.first.resize(outSize);
  coverage.count.resize(outSize);
  coverage.offset.resize(outSize);
  const uint64_t divisor = std::gcd(inSize, outSize);
  coverage.total = uint32_t(inSize / divisor);
  coverage.wholeRuns = divisor == outSize;
  for (uint32_t i = 0; i < outSize; ++i) {
    const uint64_t low = uint64_t(i) * inSize;
    const uint64_t high = low + inSize;
    const auto begin = uint32_t(low / outSize);
    const auto end = uint32_t((high + outSize - 1) / outSize);
    coverage.offset[i] = uint32_t(coverage.weights.size());
    coverage.first[i] = begin;
    coverage.count[i] = end - begin;
    for (uint64_t j = begin; j < end; ++j) {
      const uint64_t covered = std::min(high, (j + 1) * outSize) - std::max(low, j * outSize);
      coverage.weights.push_back(uint32_t(covered / divisor));
    }
  }
  return coverage;
}

// Sets `sums` to `weight` times every sample of an input row, or adds that to them.
template <class Sum>
void SetRow(const uint8_t* __restrict row, Sum* __restrict sums, size_t samples, Sum weight) {
  for (size_t i = 0; i < samples; ++i) sums[i] = Sum(weight * Sum(row[i]));
}

template <class Sum>
void AddRow(const uint8_t* __restrict row, Sum* __restrict sums, size_t samples, Sum weight) {
  for (size_t i = 0; i < samples; ++i) sums[i] = Sum(sums[i] + weight * Sum(row[i]));
}

// One row across: every output sample the weighted sum of the samples it covers.
template <class Sum, uint32_t kChannels>
void SumWeightedAcross(const Sum* __restrict in, Sum* __restrict out, const Coverage& across,
                       uint32_t outWidth, uint32_t channels) {
  const uint32_t n = kChannels != 0 ? kChannels : channels;
  for (uint32_t x = 0; x < outWidth; ++x, out += n) {
    const uint32_t* weight = across.weights.data() + across.offset[x];
    const Sum* pixel = in + size_t(across.first[x]) * n;
    for (uint32_t c = 0; c < n; ++c) out[c] = Sum(weight[0]) * pixel[c];
    for (uint32_t t = 1; t < across.count[x]; ++t) {
      pixel += n;
      for (uint32_t c = 0; c < n; ++c) out[c] += Sum(weight[t]) * pixel[c];
    }
  }
}

// One row across in runs of `run` whole pixels each (kRun when that is not 0): no weights to
// look up, and for pixel sizes and runs known here a loop the compiler turns into vector code.
template <class Sum, uint32_t kChannels, uint32_t kRun>
void SumRunsAcross(const Sum* __restrict in, Sum* __restrict out, uint32_t outWidth,
                   uint32_t channels, uint32_t run) {
  const uint32_t n = kChannels != 0 ? kChannels : channels;
  const uint32_t r = kRun != 0 ? kRun : run;
  for (uint32_t x = 0; x < outWidth; ++x, out += n, in += size_t(r) * n) {
    for (uint32_t c = 0; c < n; ++c) {
      Sum sum = in[c];
      for (uint32_t t = 1; t < r; ++t) sum = Sum(sum + in[t * n + c]);
      out[c] = sum;
    }
  }
}

template <class Sum, uint32_t kChannels>
void SumAcross(const Sum* in, Sum* out, const Coverage& across, uint32_t outWidth,
               uint32_t channels) {
  if (!across.wholeRuns)
    return SumWeightedAcross<Sum, kChannels>(in, out, across, outWidth, channels);
  if (across.total == 2) return SumRunsAcross<Sum, kChannels, 2>(in, out, outWidth, channels, 2);
  SumRunsAcross<Sum, kChannels, 0>(in, out, outWidth, channels, across.total);
}

template <class Sum>
void SumAcross(const Sum* in, Sum* out, const Coverage& across, uint32_t outWidth,
               uint32_t channels) {
  switch (channels) {
    case 1:
      return SumAcross<Sum, 1>(in, out, across, outWidth, channels);
    case 3:
      return SumAcross<Sum, 3>(in, out, across, outWidth, channels);
    case 4:
      return SumAcross<Sum, 4>(in, out, across, outWidth, channels);
    default:
      return SumAcross<Sum, 0>(in, out, across, outWidth, channels);
  }
}

// The average of an area, `sum` / `total` rounded half up. The sums are whole numbers, exact in
// floating point while below 2^24 (float) or 2^53 (double), so that the order of the additions
// does not matter. The quotient is taken in double precision, whose error stays below 2^-43, far
// below the distance of any other quotient from a half (at least 1 / (2 * total) >= 2^-33 for
// totals below 2^32): the nudge above one half rounds exact halves up and nothing else
// differently. 64-bit integer sums, for totals beyond that, are divided as integers, which is slow.
template <class Sum>
void Average(const Sum* __restrict sums, uint8_t* __restrict out, size_t samples, uint64_t total) {
  if constexpr (std::is_same_v<Sum, uint16_t>) {
    // Sums of 16 bits come from totals of at most 257. A total that is a power of two divides
    // by a shift. Otherwise single precision is enough: its error stays below 2^-14 (the
    // quotients are below 256), while any quotient but a half lies at least 1 / 514 from a half.
    if (std::has_single_bit(total)) {
      const int shift = std::countr_zero(total);
      const auto half = uint16_t(total / 2);
      for (size_t i = 0; i < samples; ++i) out[i] = uint8_t(uint16_t(sums[i] + half) >> shift);
    } else {
      const float inverse = 1.0f / float(total);
      constexpr float kHalfUp = 0.5f + 0x1p-10f;
      for (size_t i = 0; i < samples; ++i) out[i] = uint8_t(float(sums[i]) * inverse + kHalfUp);
    }
  } else if constexpr (std::is_same_v<Sum, uint64_t>) {
    for (size_t i = 0; i < samples; ++i) out[i] = uint8_t((2 * sums[i] + total) / (2 * total));
  } else {
    const double inverse = 1.0 / double(total);
    constexpr double kHalfUp = 0.5 + 0x1p-40;
    for (size_t i = 0; i < samples; ++i) out[i] = uint8_t(double(sums[i]) * inverse + kHalfUp);
  }
}

// Picture rows as the reduction addresses them, row y at `top` + y * `step`: an image's, or the
// rows a reduction writes into the memory it reads.
struct PixelRows {
  uint8_t* top;
  ptrdiff_t step;
  uint32_t width;
  uint32_t height;
  uint8_t* Row(uint32_t y) const { return top + ptrdiff_t(y) * step; }
};

PixelRows RowsOf(const Image& image) {
  return {image.Row(0), image.PictureStride(), image.Width(), image.Height()};
}

// What a reduction needs besides the pixels: the coverages of both axes and a row of sums down and
// one across, in each width of sums.
struct ReductionWork {
  Coverage across;
  Coverage down;
  using SumRows = std::tuple<std::vector<uint16_t>, std::vector<float>, std::vector<double>,
                             std::vector<uint64_t>>;
  SumRows columns;
  SumRows sums;
};

// Working memory given back after each reduction and taken again by the next, so that a render,
// which reduces every frame alike, allocates nothing for it after its first frames. Kept by the
// library, not by each thread: the hosts that load it as a plug-in unload it while their threads
// go on. Lock-free, as some of the toolchains it is built with have no mutex.
class ReductionWorkPool {
 public:
  ~ReductionWorkPool() {
    for (auto& slot : slots) {
      const std::unique_ptr<ReductionWork> kept(slot.exchange(nullptr));
    }
  }
  std::unique_ptr<ReductionWork> Take() {
    for (auto& slot : slots) {
      if (ReductionWork* work = slot.exchange(nullptr)) return std::unique_ptr<ReductionWork>(work);
    }
    return std::make_unique<ReductionWork>();
  }
  // Kept when a slot is free, else freed.
  void Give(std::unique_ptr<ReductionWork> work) noexcept {
    for (auto& slot : slots) {
      ReductionWork* empty = nullptr;
      if (slot.compare_exchange_strong(empty, work.get())) {
        work.release();
        return;
      }
    }
  }

 private:
  // More than the threads of a host that reduce at the same time.
  static constexpr size_t kKept = 8;
  std::array<std::atomic<ReductionWork*>, kKept> slots{};
};

// Working memory taken from the pool for one reduction and given back on every way out.
class BorrowedReductionWork {
 public:
  BorrowedReductionWork() : work(Pool().Take()) {}
  ~BorrowedReductionWork() { Pool().Give(std::move(work)); }
  BorrowedReductionWork(const BorrowedReductionWork&) = delete;
  BorrowedReductionWork& operator=(const BorrowedReductionWork&) = delete;
  ReductionWork& operator*() const { return *work; }
  ReductionWork* operator->() const { return work.get(); }

 private:
  static ReductionWorkPool& Pool() {
    static ReductionWorkPool pool;
    return pool;
  }
  std::unique_ptr<ReductionWork> work;
};

// Shrinks `from` into `to` by exact area averages, one output row at a time: the input rows it
// covers summed down (long runs of samples, which vectorize), then across. Output row y is
// written only once its input rows are summed, so `to` may lie in the memory of `from` when both
// start at the same place and its rows are no further apart: rows after y (from
// floor((y + 1) * in / out) >= y + 1 on) are then still untouched.
template <class Sum>
void ReducePixels(const PixelRows& from, const PixelRows& to, uint32_t channels,
                  ReductionWork& work) {
  const Coverage& across = work.across;
  const Coverage& down = work.down;
  const size_t inSamples = size_t(from.width) * channels;
  const size_t outSamples = size_t(to.width) * channels;
  std::vector<Sum>& column = std::get<std::vector<Sum>>(work.columns);
  std::vector<Sum>& sums = std::get<std::vector<Sum>>(work.sums);
  if (column.size() < inSamples) column.resize(inSamples);
  if (sums.size() < outSamples) sums.resize(outSamples);
  const uint64_t total = uint64_t(across.total) * down.total;
  for (uint32_t y = 0; y < to.height; ++y) {
    const uint32_t* weight = down.weights.data() + down.offset[y];
    const uint32_t first = down.first[y];
    SetRow(from.Row(first), column.data(), inSamples, Sum(weight[0]));
    for (uint32_t t = 1; t < down.count[y]; ++t)
      AddRow(from.Row(first + t), column.data(), inSamples, Sum(weight[t]));
    SumAcross(column.data(), sums.data(), across, to.width, channels);
    Average(sums.data(), to.Row(y), outSamples, total);
  }
}

// Shrinks the picture by exact area averages (see ReducePixels). Throws std::bad_alloc, before
// anything is written, when the working memory cannot be had.
void Reduce(const PixelRows& from, const PixelRows& to, uint32_t channels) {
  const BorrowedReductionWork work;
  Coverage& across = work->across;
  Coverage& down = work->down;
  if (across.inSize != from.width || across.outSize != to.width)
    across = MakeCoverage(from.width, to.width);
  if (down.inSize != from.height || down.outSize != to.height)
    down = MakeCoverage(from.height, to.height);
  // The narrowest sums that hold the largest one, in the widest vectors.
  const uint64_t largest = uint64_t(across.total) * down.total * 255;
  if (largest < (uint64_t(1) << 16)) {
    ReducePixels<uint16_t>(from, to, channels, *work);
  } else if (largest < (uint64_t(1) << 24)) {
    ReducePixels<float>(from, to, channels, *work);
  } else if (largest < (uint64_t(1) << 32)) {
    ReducePixels<double>(from, to, channels, *work);
  } else {
    ReducePixels<uint64_t>(from, to, channels, *work);
  }
}

// Fills `to` with the picture of `from` at its own size. False when the working buffers cannot
// be counted in memory.
bool ResamplePixels(const Image& from, Image& to) {
  const uint32_t channels = from.Shape().BytesPerPixel();
  if (to.Width() <= from.Width() && to.Height() <= from.Height()) {
    Reduce(RowsOf(from), RowsOf(to), channels);
    return true;
  }
  // Growing along one axis at least: across into a buffer of wider samples, then down, one new
  // row at a time so that the rows it reads stay in the cache.
  const Taps across = MakeTaps(from.Width(), to.Width());
  const Taps down = MakeTaps(from.Height(), to.Height());
  const size_t wideRow = size_t(to.Width()) * channels;
  if (wideRow > std::numeric_limits<size_t>::max() / sizeof(float) / from.Height()) return false;
  std::vector<float> wide(wideRow * from.Height());
  for (uint32_t y = 0; y < from.Height(); ++y)
    ResampleRow(from.Row(y), wide.data() + y * wideRow, across, to.Width(), channels);
  std::vector<float> sum(wideRow);
  for (uint32_t y = 0; y < to.Height(); ++y) {
    const float* weight = down.weights.data() + down.offset[y];
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (uint32_t t = 0; t < down.count[y]; ++t) {
      const float* in = wide.data() + size_t(down.first[y] + t) * wideRow;
      const float w = weight[t];
      for (size_t i = 0; i < wideRow; ++i) sum[i] += w * in[i];
    }
    uint8_t* out = to.Row(y);
    for (size_t i = 0; i < wideRow; ++i) out[i] = ToByte(sum[i]);
  }
  return true;
}

bool ValidFactor(double factor) {
  return std::isfinite(factor) && factor > 0.0;
}

uint32_t ScaledSize(uint32_t size, double factor) {
  const double scaled = std::round(double(size) * factor);
  if (!(scaled >= 1.0)) return 1;
  if (scaled > double(std::numeric_limits<int32_t>::max())) return 0;
  return uint32_t(scaled);
}

#if defined(__linux__)
// Every pass over a picture needs one TLB entry per page it touches: some 2,000 per 1080p frame in
// pages of 4 KiB, and in a virtual machine each miss walks two page tables. A picture of a huge
// page or more gets a mapping of its own, aligned to huge pages and rounded up to whole ones, that
// the kernel is asked to back with them (hosts such as FFmpeg leave their heap in small pages).
constexpr size_t kHugePageBytes = size_t(2) << 20;

uint8_t* MapHugePages(size_t bytes, size_t* mapped) {
  if (bytes > std::numeric_limits<size_t>::max() - 2 * kHugePageBytes) return nullptr;
  const size_t length = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  // Mapped one huge page longer, then cut to the aligned part.
  void* area = ::mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
  if (aligned > start) ::munmap(area, aligned - start);
  ::munmap(reinterpret_cast<void*>(aligned + length), start + kHugePageBytes - aligned);
  // Only advice: where the kernel keeps huge pages off, the pages stay small.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  *mapped = length;
  return reinterpret_cast<uint8_t*>(aligned);
}
#endif

// A block of `bytes`, all 0 when `zeroed`; `mapped` is its own mapping's length, or 0. Fresh
// mappings are zero already, and calloc leaves memory the kernel has just cleared as it is instead
// of clearing it a second time.
uint8_t* AllocateBlock(size_t bytes, bool zeroed, size_t* mapped) {
  *mapped = 0;
#if defined(__linux__)
  if (bytes >= kHugePageBytes) return MapHugePages(bytes, mapped);
#endif
  return static_cast<uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
}

// The picture rows that both images have, as far as both are wide, at the same bit depth.
void CopyRows(const Image& from, const Image& to) {
  const uint32_t rows = std::min(from.Height(), to.Height());
  const size_t bytes = std::min(from.RowBytes(), to.RowBytes());
  for (uint32_t y = 0; y < rows; ++y) std::memcpy(to.Row(y), from.Row(y), bytes);
}

}  // namespace

ComRef<Image> Image::Create(const ImageShape& shape) {
  ComRef<Image> image = ComRef<Image>::Share(new Image());
  if (!image->Allocate(shape)) return {};
  return image;
}

ComRef<Image> Image::Wrap(const ImageShape& shape, uint8_t* pixels, std::shared_ptr<void> keeper) {
  if (pixels == nullptr || shape.rowPadding != 0 || shape.bottomUp || shape.negativeStride)
    return {};
  size_t size = 0;
  if (!StorageSize(shape, &size)) return {};
  ComRef<Image> image = ComRef<Image>::Share(new Image());
  image->shape = shape;
  image->wrapped = true;
  image->storageSize = size;
  image->stride = int32_t(shape.RowBytes());
  image->Rewrap(pixels);
  image->keeper = std::move(keeper);
  return image;
}

bool Image::Rewrap(uint8_t* pixels) {
  if (!wrapped || storage != nullptr || pixels == nullptr) return false;
  Forget();
  keeper.reset();
  memory = pixels;
  storedRow0 = pixels;
  return true;
}

bool Image::StorageSize(const ImageShape& shape, size_t* size) {
  if (shape.bitDepth == 0 || shape.bitDepth > 64) return false;
  const size_t strideBytes = shape.RowBytes() + shape.rowPadding;
  if (strideBytes > size_t(std::numeric_limits<int32_t>::max())) return false;
  if (shape.height != 0 && strideBytes > std::numeric_limits<size_t>::max() / shape.height)
    return false;
  *size = strideBytes * shape.height;
  return true;
}

bool Image::Allocate(const ImageShape& newSpec, bool zeroed) {
  size_t size = 0;
  if (!StorageSize(newSpec, &size)) return false;
  const size_t strideBytes = newSpec.RowBytes() + newSpec.rowPadding;
  const size_t bytes = std::max<size_t>(size, 1);
  size_t mapped = 0;
  uint8_t* const allocated = AllocateBlock(bytes, zeroed, &mapped);
  if (allocated == nullptr) return false;
  std::unique_ptr<uint8_t[], PixelBlockDeleter> block(allocated, PixelBlockDeleter{mapped});
  // A mapping of its own is zero already.
  if (!zeroed && mapped == 0 && newSpec.rowPadding > 0) {
    for (size_t row = 0; row < newSpec.height; ++row)
      std::memset(block.get() + row * strideBytes + newSpec.RowBytes(), 0, newSpec.rowPadding);
  }
  shape = newSpec;
  storage = std::move(block);
  memory = storage.get();
  storageSize = size;
  if (newSpec.negativeStride) {
    stride = -int32_t(strideBytes);
    storedRow0 = memory + (newSpec.height > 0 ? (newSpec.height - 1) * strideBytes : 0);
  } else {
    stride = int32_t(strideBytes);
    storedRow0 = memory;
  }
  return true;
}

void PixelBlockDeleter::operator()(uint8_t* block) const {
#if defined(__linux__)
  if (mapped > 0) {
    ::munmap(block, mapped);
    return;
  }
#endif
  std::free(block);
}

Image::~Image() {
  if (!pendingTargets.empty()) Realize();
  Detach();
}

uint8_t* Image::RowAddress(uint32_t y) const {
  const uint32_t stored = shape.bottomUp ? shape.height - 1 - y : y;
  return storedRow0 + ptrdiff_t(stored) * stride;
}

uint8_t* Image::Row(uint32_t y) const {
  // To its readers an image always holds its pixels: making owed ones changes nothing they see.
  if (Owed()) const_cast<Image*>(this)->Realize();
  return RowAddress(y);
}

uint8_t* Image::GetPixels() {
  Realize();
  return storedRow0;
}

void Image::Defer(Supplier newSupplier) {
  Forget();
  supplier = std::move(newSupplier);
}

void Image::Realize() {
  // The source's supply makes the copy pending on this image too.
  if (pendingSource != nullptr) return pendingSource->Realize();
  if (!supplier) return;
  const Supplier supply = std::move(supplier);
  supplier = nullptr;
  if (!supply(*this) && storageSize > 0) std::memset(memory, 0, storageSize);
  for (Image* target : pendingTargets) {
    target->pendingSource = nullptr;
    CopyRows(*this, *target);
  }
  pendingTargets.clear();
}

void Image::Forget() {
  if (!pendingTargets.empty()) Realize();
  Detach();
  supplier = nullptr;
}

void Image::Detach() {
  if (pendingSource == nullptr) return;
  std::erase(pendingSource->pendingTargets, this);
  pendingSource = nullptr;
}

void Image::SetFieldMode(int32_t fieldMode, int32_t fieldDominance) {
  shape.fieldMode = fieldMode;
  shape.fieldDominance = fieldDominance;
}

int32_t Image::GetFormat(const GUID* iid, IImageFormat** format) {
  if (format == nullptr) return kInvalidArgument;
  *format = nullptr;
  auto created = New<ImageFormat>(shape);
  return QueryInto(created.get(), iid, format);
}

int32_t Image::CopyTo(IImageBuffer* target, int32_t) {
  auto* other = dynamic_cast<Image*>(target);
  if (other == nullptr || other->shape.bitDepth != shape.bitDepth) return kUnsupported;
  if (other == this) return kResultOk;
  const bool replacesAll = shape.height >= other->shape.height && RowBytes() >= other->RowBytes();
  if (replacesAll) {
    other->Forget();
  } else {
    other->Realize();
  }
  // Nobody can have written into pixels not yet made, so the copy can wait for them.
  if (replacesAll && supplier) {
    other->pendingSource = this;
    pendingTargets.push_back(other);
    return kResultOk;
  }
  Realize();
  CopyRows(*this, *other);
  return kResultOk;
}

int32_t Image::Resample(double sx, double sy, int32_t, int32_t) {
  if (!ValidFactor(sx) || !ValidFactor(sy)) return kInvalidArgument;
  if (shape.bitDepth % 8 != 0 || shape.width == 0 || shape.height == 0) return kUnsupported;
  ImageShape scaled = shape;
  scaled.width = ScaledSize(shape.width, sx);
  scaled.height = ScaledSize(shape.height, sy);
  if (scaled.width == 0 || scaled.height == 0) return kOutOfMemory;
  if (scaled.width == shape.width && scaled.height == shape.height) return kResultOk;
  Realize();

  // A reduction of rows stored top down works in the memory they lie in, the image's own or the
  // caller's of a wrapped one, each new row written over input rows already summed: nothing is
  // allocated or copied.
  if (scaled.width <= shape.width && scaled.height <= shape.height && !shape.bottomUp &&
      !shape.negativeStride) {
    const size_t newStride = scaled.RowBytes() + scaled.rowPadding;
    try {
      Reduce(RowsOf(*this),
             PixelRows{storedRow0, ptrdiff_t(newStride), scaled.width, scaled.height},
             shape.BytesPerPixel());
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    } catch (const std::length_error&) {
      return kOutOfMemory;
    }
    if (scaled.rowPadding > 0) {
      for (size_t row = 0; row < scaled.height; ++row)
        std::memset(storedRow0 + row * newStride + scaled.RowBytes(), 0, scaled.rowPadding);
    }
    shape = scaled;
    stride = int32_t(newStride);
    storageSize = newStride * scaled.height;
    return kResultOk;
  }

  // Every pixel of the new image is written below.
  ComRef<Image> result = ComRef<Image>::Share(new Image());
  if (!result->Allocate(scaled, false)) return kOutOfMemory;
  // The working buffers may be too large to have, which fails as the new image itself would.
  try {
    if (!ResamplePixels(*this, *result)) return kOutOfMemory;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::length_error&) {
    return kOutOfMemory;
  }
  shape = scaled;
  storage = std::move(result->storage);
  memory = storage.get();
  keeper.reset();
  storageSize = result->storageSize;
  stride = result->stride;
  storedRow0 = result->storedRow0;
  return kResultOk;
}

int32_t Image::Clear() {
  Forget();
  if (storageSize > 0) std::memset(memory, 0, storageSize);
  return kResultOk;
}

int32_t ImageFactory::PrepareOutput(const GUID* iid, IImageHolder* output, IImageFormat* format,
                                    int32_t, int32_t) {
  auto* holder = dynamic_cast<ImageHolder*>(output);
  auto* ours = dynamic_cast<ImageFormat*>(format);
  if (iid == nullptr || !(*iid == kPrepareOutputIid) || holder == nullptr || ours == nullptr)
    return kInvalidArgument;
  if (holder->Get() != nullptr && holder->Get()->Shape() == ours->Shape()) return kResultOk;
  auto image = Image::Create(ours->Shape());
  if (!image) return kOutOfMemory;
  holder->Set(std::move(image));
  return kResultOk;
}

int32_t ImageFactory::CreateImageBufferInstance(const GUID* iid, IImageBuffer** image, int32_t v1,
                                                int32_t v2, IImageFormat* format, int32_t v3,
                                                int32_t v4) {
  if (image == nullptr) return kInvalidArgument;
  *image = nullptr;
  auto* ours = dynamic_cast<ImageFormat*>(format);
  if (iid == nullptr || !(*iid == IImageBuffer::kIid) || ours == nullptr) return kInvalidArgument;
  ComRef<Image> created = frameProvider ? frameProvider(FrameValues{v1, v2, v3, v4}, ours->Shape())
                                        : Image::Create(ours->Shape());
  if (!created) return kNotFound;
  return QueryInto(created.get(), iid, image);
}

}  // namespace lumov::host
