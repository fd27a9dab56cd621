#include "input/clip.h"

#include <filesystem>
#include <system_error>

#include "input/sample_clip.h"
#include "input/video_input.h"

namespace lumov::tool {

bool IsSampleClip(const std::string& input) {
  return input.rfind("sample:", 0) == 0;
}

std::unique_ptr<Clip> OpenClip(const std::string& input, ClipAccess access,
                               const InputSettings& settings) {
  std::error_code error;
  if (IsSampleClip(input) &&
      !std::filesystem::exists(std::filesystem::symlink_status(input, error)))
    return std::make_unique<SampleClip>(ParseSampleSpec(input));
  return std::make_unique<VideoInput>(input, access, settings);
}

}  // namespace lumov::tool
