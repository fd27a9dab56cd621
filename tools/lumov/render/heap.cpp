#include "render/heap.h"

#include <malloc.h>

namespace lumov::tool {
namespace {

// FFmpeg allocates and frees buffers of whole frames for every frame it reads (the demuxer's
// packets) and some encoders for every frame they write. By default the C library hands blocks
// of that size back to the kernel when they are freed, and the kernel has to clear fresh pages
// for the next frame: kept in the heap instead, they are reused.
constexpr int kLargestHeapBlock = 32 << 20;  // the most the C library takes
constexpr int kHeapKeptFree = 512 << 20;

}  // namespace

void KeepFreedFramesInTheHeap() {
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, kHeapKeptFree);
}

}  // namespace lumov::tool
