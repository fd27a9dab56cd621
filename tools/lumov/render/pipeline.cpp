#include "render/pipeline.h"

#include <chrono>
#include <csignal>

#include "ffmpeg/errors.h"
#include "ffmpeg/interrupt.h"

namespace lumov::tool {

int64_t Pipeline::Run(int64_t total, Progress& progress, const std::string& outputName) {
  effectThread = std::thread([this] { ApplyAll(); });
  writerThread = std::thread([this] {
    WriteAll();
    std::lock_guard lock(watchMutex);
    writerDone = true;
  });
  writer = writerThread.native_handle();
  watcher = std::thread([this] { Watch(); });
  std::exception_ptr readFailure;
  try {
    for (int64_t frames = 0; frames != total && !Interrupted(); ++frames) {
      Picture picture;
      if (!renderer.ReadFrame(renderer.Begin() + frames, picture) || !read.Push(std::move(picture)))
        break;
      progress.Update(written);
    }
  } catch (...) {
    readFailure = std::current_exception();
    Picture failed;
    failed.failure = readFailure;
    read.Push(std::move(failed));
  }
  read.Close();
  Join();
  // A stage that a signal stopped fails for that reason: the interruption is what is told.
  if (failure && !Interrupted()) std::rethrow_exception(failure);
  // A read that a signal interrupted says so itself; the other stages stopped before its turn.
  if (readFailure) std::rethrow_exception(readFailure);
  if (Interrupted()) {
    throw Failure("interrupted at frame " + std::to_string(written) +
                  (total != kUnknownFrameCount ? " of " + std::to_string(total) : std::string()) +
                  "; " + outputName + " not written");
  }
  return written;
}

void Pipeline::Watch() {
  constexpr auto kInterval = std::chrono::milliseconds(50);
  std::unique_lock lock(watchMutex);
  while (watching) {
    watchChanged.wait_for(lock, kInterval);
    if (!watching || !Interrupted()) continue;
    Stop();
    // Without SA_RESTART the write returns, and the output's interrupt callback ends it.
    if (!writerDone) ::pthread_kill(writer, SIGINT);
  }
}

void Pipeline::ApplyAll() {
  Picture picture;
  try {
    while (read.Pop(picture) && !Interrupted()) {
      if (!picture.failure) renderer.ApplyEffect(picture);
      if (!applied.Push(std::move(picture))) break;
    }
  } catch (...) {
    picture = Picture{};
    picture.failure = std::current_exception();
    applied.Push(std::move(picture));
  }
  // Nothing more is read once the effect stopped early.
  read.Cancel();
  applied.Close();
}

void Pipeline::WriteAll() {
  Picture picture;
  try {
    while (applied.Pop(picture) && !Interrupted()) {
      if (picture.failure) return Fail(picture.failure);
      renderer.WriteFrame(picture);
      ++written;
    }
  } catch (...) {
    return Fail(std::current_exception());
  }
  // At the end there is nothing left to stop; when interrupted, the reading stops too.
  Stop();
}

void Pipeline::Fail(std::exception_ptr stop) {
  {
    std::lock_guard lock(failureMutex);
    if (!failure) failure = std::move(stop);
  }
  Stop();
}

}  // namespace lumov::tool
