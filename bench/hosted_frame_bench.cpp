// One 1920x1080 frame of each effect as a host of the modules renders it in its own 4-byte
// picture (the MLT module, the frei0r filters, the Python module): copied into the effect's BGR0
// input, rendered, copied back in place. bench/python_bench.py measures the same through Python
// against these figures.
#include <vector>

#include "bench_support.h"
#include "hosted_effect.h"

namespace lumov::bench {
namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr ptrdiff_t kStride = ptrdiff_t(kWidth) * 4;
constexpr int64_t kClipFrames = 1000;

struct Case {
  const char* name;
  const char* moduleFile;
  int32_t parameter;  // set to `value` before the first frame; -1 for none
  double value;
};

// The settings bench/python_bench.py gives the same effects.
constexpr Case kCases[] = {
    {"Mirror", "LumovMirror.fex", 0, 1.0},            // Vertical type: Left frame side
    {"Multiple", "LumovMultiple.fex", 0, 3.0},        // Number of Blocks
    {"Hotspot", "LumovHotspot.fex", -1, 0.0},         // the defaults
    {"HotspotMove", "LumovHotspotMove.fex", 0, 2.0},  // Move Hotspot over the clip
};

void HostedFrame(benchmark::State& state, const Case& item) {
  std::string error;
  auto effect = host::HostedEffect::Load(item.moduleFile, {LUMOV_PLUGIN_DIR}, &error);
  if (!effect) {
    state.SkipWithError(error.c_str());
    return;
  }
  host::EffectInstance& instance = effect->Instance();
  if (item.parameter >= 0) instance.Parameters().Find(item.parameter)->SetValue(item.value);
  instance.Parameters().SetClipTiming(host::ClipTimingFor(kClipFrames));
  const ComRef<host::Image> source = MakePicture(kWidth, kHeight);
  std::vector<uint8_t> picture(size_t(kStride) * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    std::copy_n(source->Row(y), kStride, picture.data() + ptrdiff_t(y) * kStride);
  int64_t frame = 0;
  for (auto _ : state) {
    instance.Position().Set(int32_t(frame++ % kClipFrames));
    if (!effect->SetInput(picture.data(), kStride, host::PixelOrder::Bgra, kWidth, kHeight, {}) ||
        effect->Render() != kResultOk ||
        !effect->WriteOutput(picture.data(), kStride, host::PixelOrder::Bgra)) {
      state.SkipWithError("the frame failed");
      return;
    }
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace
}  // namespace lumov::bench

int main(int argc, char** argv) {
  for (const auto& item : lumov::bench::kCases) {
    benchmark::RegisterBenchmark((std::string("Hosted/") + item.name).c_str(),
                                 lumov::bench::HostedFrame, item)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
