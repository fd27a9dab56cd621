/*
 * Runs one whole render. It sets up the heap and the renderer with its frame source, prints a
 * summary when verbose, and runs the three-stage pipeline. It then finishes the output, reports
 * damage, and prints what was written unless quiet.
 */
#include "render/render.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "ffmpeg/errors.h"
#include "ffmpeg/interrupt.h"
#include "render/heap.h"
#include "render/pipeline.h"
#include "render/progress.h"
#include "render/renderer.h"

namespace lumov::tool {

void Render(const RenderJob& job) {
  // The heap settings are process-wide, so they are set before the renderer allocates any frame.
  KeepFreedFramesInTheHeap();
  Renderer renderer(job);
  renderer.AttachFrameSource();
  const bool counted = renderer.End() != kUnknownFrameCount;
  if (job.verbose) {
    const std::string frameCount = counted ? std::to_string(renderer.Count()) : "all the";
    std::fprintf(stderr, "lumov: %s, %dx%d, %s frames at %d/%d fps -> %s (%s)\n",
                 job.module.string().c_str(), renderer.Width(), renderer.Height(),
                 frameCount.c_str(), renderer.Rate().num, renderer.Rate().den, job.output.c_str(),
                 renderer.Description().c_str());
  }
  // For a stream this is kUnknownFrameCount, and the pipeline runs until the stream ends.
  const int64_t total = counted ? renderer.End() - renderer.Begin() : kUnknownFrameCount;
  const auto started = std::chrono::steady_clock::now();
  Progress progress(total, !job.quiet);
  const int64_t frames = Pipeline(renderer).Run(total, progress, job.output);
  // An interruption that arrives after Run has returned is still refused here, before Finish
  // completes the output.
  if (Interrupted()) throw Failure("interrupted; " + job.output + " not written");
  renderer.Finish();
  // The progress line is cleared first, so the damage report and summary each start on a line of
  // their own.
  progress.Clear();
  renderer.ReportDamage();
  if (!job.quiet) {
    if (const std::string note = renderer.RateNote(); !note.empty())
      std::fprintf(stderr, "lumov: %s\n", note.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string what = renderer.WritesNothing() ? "rendered (null output, nothing written)"
                                                      : "wrote " + job.output;
    std::fprintf(stderr, "lumov: %s (%lld frame%s, %dx%d, %.1f s)\n", what.c_str(),
                 static_cast<long long>(frames), frames == 1 ? "" : "s", renderer.Width(),
                 renderer.Height(), seconds);
  }
}

}  // namespace lumov::tool
