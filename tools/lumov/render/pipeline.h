// The three stages of a render (reading, the effect, writing), each on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "render/frame_queue.h"
#include "render/progress.h"
#include "render/renderer.h"

namespace lumov::tool {

// The stages of a render at work at once, each on a thread of its own and a few frames apart: the
// reading on the calling thread, where a signal interrupts a read that waits, the effect and the
// writing on two more. A failure stops them all; the one of the first frame that failed is
// rethrown on the calling thread.
class Pipeline {
 public:
  explicit Pipeline(Renderer& renderer) : renderer(renderer) {}
  // Stops the stages and waits for them.
  ~Pipeline() {
    Stop();
    Join();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Renders frames until `total` are written, or a stream of unknown length (`total`
  // kUnknownFrameCount) ends; the frames written. Throws Failure.
  int64_t Run(int64_t total, Progress& progress, const std::string& outputName);

 private:
  // Frames between two stages: enough to even out frames that take longer than others.
  static constexpr size_t kQueuedFrames = 2;

  void ApplyAll();
  void WriteAll();
  void Fail(std::exception_ptr failure);
  void Stop() {
    read.Cancel();
    applied.Cancel();
  }
  void Join() {
    if (effectThread.joinable()) effectThread.join();
    if (writerThread.joinable()) writerThread.join();
  }

  Renderer& renderer;
  FrameQueue<Picture> read{kQueuedFrames};
  FrameQueue<Picture> applied{kQueuedFrames};
  std::atomic<int64_t> written{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  std::thread effectThread;
  std::thread writerThread;
};

}  // namespace lumov::tool
