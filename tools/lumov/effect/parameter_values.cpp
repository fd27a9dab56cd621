/*
 * Turns each -p argument into a ParameterSetting. The name before the first '=' is looked up among
 * the effect's declared parameters. The text after it becomes either one value or a list of
 * VALUE@FRAME key frames, each value checked by the host's parsing. Any malformed piece throws
 * UsageError quoting the argument. ParseSettings runs once; ValueAt and ApplySettings then work
 * per frame, turning each setting's keys into a value and writing it to the host parameter the
 * setting points at.
 */
#include "effect/parameter_values.h"

#include <algorithm>

#include "ffmpeg/errors.h"
#include "registration.h"

namespace lumov::tool {
namespace {

using host::IsIndex;
using host::ParseInteger;
using host::Trim;

host::Parameter* FindParameter(const std::string& name, const host::ParameterSet& parameters,
                               const std::string& effectName) {
  if (host::Parameter* found = host::FindParameter(name, parameters)) return found;
  // The message carries host::ListParameters of the set, so the user sees what names the effect
  // takes.
  throw UsageError("unknown parameter \"" + Trim(name) + "\" for " + effectName + " (" +
                   host::ListParameters(parameters) + ")");
}

double ParseValue(const host::Parameter& parameter, const std::string& text,
                  const std::string& argument) {
  double value = 0.0;
  if (host::ParseValue(parameter, text, &value)) return value;
  throw UsageError("-p " + argument + ": \"" + host::ToUtf8(parameter.Name()) + "\" takes " +
                   DescribeAllowed(parameter) + ", not \"" + Trim(text) + "\"");
}

std::vector<Keyframe> ParseKeys(const host::Parameter& parameter, const std::string& text,
                                const std::string& argument) {
  // Text without '@' is a single value keyed at frame 0; for example "50" gives the one key {0,
  // 50}.
  if (text.find('@') == std::string::npos) return {{0, ParseValue(parameter, text, argument)}};
  std::vector<Keyframe> keys;
  size_t start = 0;
  // The `<=` lets the piece after the last comma be parsed. After it, end equals size, start
  // becomes size + 1 and the loop stops. "-100@0,100@99" yields the items "-100@0" and "100@99".
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    // The last '@' splits the item: the frame is after it and the value text is before it.
    const size_t at = item.rfind('@');
    int64_t frame = 0;
    // The frame must parse as an integer, be non-negative and pass host::IsIndex once trimmed; a
    // missing '@' also lands here.
    if (at == std::string::npos || !ParseInteger(item.substr(at + 1), &frame) || frame < 0 ||
        !IsIndex(Trim(item.substr(at + 1)))) {
      throw UsageError("-p " + argument + ": \"" + Trim(item) +
                       "\" is not VALUE@FRAME (key frames look like -100@0,100@99)");
    }
    // Frames must rise strictly, so a repeated frame is refused too: "1@5,2@5" throws.
    if (!keys.empty() && frame <= keys.back().frame)
      throw UsageError("-p " + argument + ": key frames must come in increasing frame order");
    // The value is parsed only after its frame passed, so a bad frame is reported before a bad
    // value.
    keys.push_back({frame, ParseValue(parameter, item.substr(0, at), argument)});
  }
  return keys;
}

}  // namespace

std::vector<ParameterSetting> ParseSettings(const std::vector<std::string>& arguments,
                                            const host::ParameterSet& parameters,
                                            const std::string& effectName) {
  std::vector<ParameterSetting> settings;
  for (const std::string& argument : arguments) {
    const size_t equals = argument.find('=');
    // Splitting at the first '=' leaves any later '=' in the value text; a blank name is refused
    // before any lookup.
    if (equals == std::string::npos || Trim(argument.substr(0, equals)).empty())
      throw UsageError("-p " + argument + ": expected NAME=VALUE");
    host::Parameter* parameter = FindParameter(argument.substr(0, equals), parameters, effectName);
    ParameterSetting setting{parameter,
                             ParseKeys(*parameter, argument.substr(equals + 1), argument)};
    bool replaced = false;
    // A parameter named again overwrites its earlier setting in place, keeping the position of its
    // first mention: "a=1 b=2 a=3" gives a=3 then b=2.
    for (auto& earlier : settings) {
      if (earlier.parameter == parameter) {
        earlier = setting;
        replaced = true;
      }
    }
    if (!replaced) settings.push_back(std::move(setting));
  }
  return settings;
}

double ValueAt(const ParameterSetting& setting, int64_t frame) {
  // Host ValueAt is given the parameter's kind along with the keys.
  return ValueAt(setting.parameter->Kind(), setting.keys, frame);
}

void ApplySettings(const std::vector<ParameterSetting>& settings, int64_t frame) {
  // Only parameters that have a setting are written; all others keep whatever value they already
  // hold.
  for (const ParameterSetting& setting : settings)
    setting.parameter->SetValue(ValueAt(setting, frame));
}

}  // namespace lumov::tool
