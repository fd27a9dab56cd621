#include "render/heap.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace lumov::tool {
namespace {

// FFmpeg allocates and frees buffers of whole frames for every frame it reads (the demuxer's
// packets) and some encoders for every frame they write. By default the C library hands blocks
// of that size back to the kernel when they are freed, and the kernel has to clear fresh pages
// for the next frame: kept in the heap instead, they are reused.
constexpr int kLargestHeapBlock = 32 << 20;  // the most the C library takes
constexpr int kHeapKeptFree = 512 << 20;

// The C library's settings, read only as a program starts. Its heap in transparent huge pages
// takes a page fault for every 2 MB a render first touches instead of every 4 kB: the frames on
// their way between the stages are hundreds of megabytes at 2160p, and on a virtual machine the
// faults of their first use alone took a fifth of a short render's processor time. A C library
// without the setting ignores it.
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kHugePageHeap = "glibc.malloc.hugetlb";

}  // namespace

void RestartWithHugePageHeap(char** argv) {
  const char* tunables = std::getenv(kTunables);
  std::string settings = tunables != nullptr ? tunables : "";
  if (settings.find(kHugePageHeap) != std::string::npos) return;
  settings += (settings.empty() ? "" : ":") + std::string(kHugePageHeap) + "=1";
  if (::setenv(kTunables, settings.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Without /proc the render goes on in this process, as it is.
  if (tunables != nullptr) {
    ::setenv(kTunables, tunables, 1);
  } else {
    ::unsetenv(kTunables);
  }
}

void KeepFreedFramesInTheHeap() {
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, kHeapKeptFree);
}

}  // namespace lumov::tool
