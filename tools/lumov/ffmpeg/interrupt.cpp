#include "ffmpeg/interrupt.h"

#include <atomic>
#include <csignal>

namespace lumov::tool {
namespace {

// Read by every stage of a render; lock-free, so that the signal handler may set it.
std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
  interruptRequested = true;
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART a read that waits on a stalled pipe returns, and FFmpeg then asks its
  // interrupt callback whether to go on.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() {
  return interruptRequested;
}

AVIOInterruptCB InterruptCallback() {
  return AVIOInterruptCB{[](void*) { return Interrupted() ? 1 : 0; }, nullptr};
}

}  // namespace lumov::tool
