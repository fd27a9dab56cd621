// Parameter values from the command line, "-p NAME=VALUE" or with key frames
// "-p NAME=VALUE@FRAME,VALUE@FRAME,...", checked against what the effect declared and set on the
// host's parameters for every frame.
#pragma once

#include <string>
#include <vector>

#include "parameter_set.h"
#include "parameter_text.h"

namespace lumov::tool {

using host::DescribeAllowed;
using host::FormatNumber;
using host::FormatValue;
using host::Keyframe;
using host::KindName;
using host::ValueAt;

struct ParameterSetting {
  host::Parameter* parameter = nullptr;
  std::vector<Keyframe> keys;  // ascending frames; one key holds its value for the whole clip
};

// One setting per parameter named, in the order given; a parameter named again takes the later
// value. Throws UsageError naming the parameter and what it allows.
std::vector<ParameterSetting> ParseSettings(const std::vector<std::string>& arguments,
                                            const host::ParameterSet& parameters,
                                            const std::string& effectName);

// The value at `frame` (host::ValueAt of the setting's key frames).
double ValueAt(const ParameterSetting& setting, int64_t frame);

void ApplySettings(const std::vector<ParameterSetting>& settings, int64_t frame);

}  // namespace lumov::tool
