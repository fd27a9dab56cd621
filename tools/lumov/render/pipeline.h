// The three stages of a render (reading, the effect, writing), each on a thread of its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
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
  // Frames waiting between two stages. One keeps every stage busy; each one more is a frame's
  // memory more on its way (some 66 MB, read and made, at 2160p), whose first use cost more in
  // page faults than the more even pace of the stages gained.
  static constexpr size_t kQueuedFrames = 1;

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
    if (watcher.joinable()) {
      {
        std::lock_guard lock(watchMutex);
        watching = false;
      }
      watchChanged.notify_all();
      watcher.join();
    }
  }
  // A signal reaches the main thread, whose reads FFmpeg's interrupt callback ends; the other
  // stages may wait on each other, or the writer on a pipe nobody reads. Once interrupted, the
  // watcher stops the stages and wakes the writer from its write until it has ended.
  void Watch();

  Renderer& renderer;
  FrameQueue<Picture> read{kQueuedFrames};
  FrameQueue<Picture> applied{kQueuedFrames};
  std::atomic<int64_t> written{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  std::thread effectThread;
  std::thread writerThread;
  std::mutex watchMutex;
  std::condition_variable watchChanged;
  bool watching = true;
  bool writerDone = false;
  pthread_t writer{};
  std::thread watcher;
};

}  // namespace lumov::tool
