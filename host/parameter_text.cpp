/*
 * Reads and writes parameters as people type them. FindParameter turns a name into a parameter:
 * all digits means a declared index, anything else is matched against the labels through MatchKey
 * and MatchLabel. ParseValue checks text against the parameter's kind and its declared range, and
 * gives the value as a double in the same form Parameter::SetValue takes. ValueAt works out
 * per-frame values from key frames. FormatValue and DescribeAllowed turn values and allowed ranges
 * back into text for messages.
 */
#include "parameter_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "registration.h"

namespace lumov::host {
namespace {

std::string LowerTrimmed(const std::string& text) {
  std::string lower = Trim(text);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Labels match whatever the case and without a trailing colon ("Display/Render:").
std::string MatchKey(const std::string& label) {
  // Only trailing colons are stripped, and the second trim removes any blank left before them, as
  // in "Label :".
  std::string key = LowerTrimmed(label);
  while (!key.empty() && key.back() == ':') key.pop_back();
  return Trim(key);
}

// The label that `wanted` names: the one it equals, else the only one it begins; -1 when none or
// several do, so that "display" finds "Display/Render:" and "move" finds "Move Hotspot".
ptrdiff_t MatchLabel(const std::vector<std::string>& labels, const std::string& wanted) {
  const std::string key = MatchKey(wanted);
  // An empty or all-blank name matches nothing, because an empty key would be a prefix of every
  // label.
  if (key.empty()) return -1;
  ptrdiff_t prefixed = -1;
  int prefixes = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::string label = MatchKey(labels[i]);
    // An exact match returns at once, even if earlier labels were counted as prefixes: "radius"
    // finds "Radius" whatever else begins with it.
    if (label == key) return ptrdiff_t(i);
    if (label.compare(0, key.size(), key) == 0) {
      prefixed = ptrdiff_t(i);
      ++prefixes;
    }
  }
  // "x-" begins both "X-Start Position" and "X-End Position", so it names neither and gives -1.
  return prefixes == 1 ? prefixed : -1;
}

bool ParseReal(const std::string& text, double* value) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  char* end = nullptr;
  // strtod reports overflow only through errno, so errno is cleared first.
  errno = 0;
  *value = std::strtod(trimmed.c_str(), &end);
  // `*end` must reach the end of the trimmed text, so "12abc" fails. isfinite rejects "inf" and
  // "nan", which strtod accepts.
  return errno == 0 && *end == '\0' && std::isfinite(*value);
}

}  // namespace

std::string PropertyName(const std::string& label) {
  std::string name;
  bool gap = false;
  for (const char c : label) {
    // Only ASCII letters are folded, so other bytes, such as those of UTF-8 text, are dropped as
    // gaps.
    const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      // A gap before the first kept character adds nothing, and a trailing gap is never written,
      // so "  Radius: " becomes "radius".
      if (gap && !name.empty()) name += '_';
      name += lower;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

std::string Trim(const std::string& text) {
  // Only blanks and tabs are removed; other whitespace, such as a line break, is kept.
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool ParseInteger(const std::string& text, int64_t* value) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoll(trimmed.c_str(), &end, 10);
  // A leading sign is accepted ("-3", "+5"), and a value out of int64 range fails through errno.
  return errno == 0 && *end == '\0';
}

bool IsIndex(const std::string& text) {
  // An empty text, or one with a sign, is not an index.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

Parameter* FindParameter(const std::string& name, const ParameterSet& parameters) {
  const std::string wanted = Trim(name);
  if (IsIndex(wanted)) {
    // At most nine digits always fit in an int, so atoi cannot overflow. Longer digit strings find
    // nothing and are not tried as labels.
    return wanted.size() < 10 ? parameters.Find(std::atoi(wanted.c_str())) : nullptr;
  }
  std::vector<std::string> labels;
  for (const auto& parameter : parameters.Parameters()) labels.push_back(ToUtf8(parameter->Name()));
  const ptrdiff_t found = MatchLabel(labels, wanted);
  return found >= 0 ? parameters.Parameters()[size_t(found)].get() : nullptr;
}

std::string ListParameters(const ParameterSet& parameters) {
  std::string known;
  for (const auto& parameter : parameters.Parameters()) {
    known += (known.empty() ? "" : ", ") + std::to_string(parameter->Index()) + " \"" +
             ToUtf8(parameter->Name()) + "\"";
  }
  return known.empty() ? "it has no parameters" : "its parameters: " + known;
}

bool ParseValue(const Parameter& parameter, const std::string& text, double* value) {
  switch (parameter.Kind()) {
    case ParameterKind::Real:
      return ParseReal(text, value) && *value >= parameter.Minimum() &&
             *value <= parameter.Maximum();
    case ParameterKind::Integer: {
      int64_t whole = 0;
      // The range is checked after parsing, so "2.5" fails as text and "11" fails against a
      // maximum of 10.
      if (!ParseInteger(text, &whole) || double(whole) < parameter.Minimum() ||
          double(whole) > parameter.Maximum())
        return false;
      *value = double(whole);
      return true;
    }
    case ParameterKind::OnOff: {
      const std::string word = LowerTrimmed(text);
      const bool on = word == "on" || word == "true" || word == "yes" || word == "1";
      const bool off = word == "off" || word == "false" || word == "no" || word == "0";
      *value = on ? 1.0 : 0.0;
      return on || off;
    }
    case ParameterKind::Choice: {
      std::vector<std::string> labels;
      for (const std::u16string& label : parameter.Labels()) labels.push_back(ToUtf8(label));
      // Labels are tried before indices, so a label that is itself digits wins over the index it
      // spells.
      if (const ptrdiff_t found = MatchLabel(labels, text); found >= 0) {
        *value = double(found);
        return true;
      }
      int64_t index = 0;
      // IsIndex rules out signs, so a negative index cannot get through; an index below
      // ChoiceCount is also within the labels, since SetCount sizes both alike.
      if (!IsIndex(Trim(text)) || !ParseInteger(text, &index) || index >= parameter.ChoiceCount())
        return false;
      *value = double(index);
      return true;
    }
  }
  return false;
}

// Needs at least one key frame. Frames before the first or after the last take that key's value.
double ValueAt(ParameterKind kind, const std::vector<Keyframe>& keys, int64_t frame) {
  if (frame <= keys.front().frame) return keys.front().value;
  if (frame >= keys.back().frame) return keys.back().value;
  size_t i = 0;
  while (keys[i + 1].frame <= frame) ++i;
  const Keyframe& from = keys[i];
  const Keyframe& to = keys[i + 1];
  if (kind != ParameterKind::Real && kind != ParameterKind::Integer) return from.value;
  // With keys (0, 0) and (10, 100), frame 4 gives share 0.4 and value 40. For an integer, keys (0,
  // 0) and (3, 1) give 0.333 at frame 1, which rounds to 0.
  const double share = double(frame - from.frame) / double(to.frame - from.frame);
  const double value = from.value + (to.value - from.value) * share;
  return kind == ParameterKind::Integer ? std::round(value) : value;
}

std::string KindName(ParameterKind kind) {
  switch (kind) {
    case ParameterKind::Real:
      return "real";
    case ParameterKind::Integer:
      return "integer";
    case ParameterKind::OnOff:
      return "on/off";
    case ParameterKind::Choice:
      return "choice";
  }
  return "unknown";
}

std::string FormatNumber(double value) {
  char text[32];
  // %.10g keeps ten significant digits and switches to exponent form for large or small values:
  // 0.1 gives "0.1", 1e20 gives "1e+20".
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string FormatValue(const Parameter& parameter, double value) {
  switch (parameter.Kind()) {
    case ParameterKind::OnOff:
      return value != 0.0 ? "on" : "off";
    case ParameterKind::Choice: {
      // The value is truncated to an index. An index with no label is written as a bare number.
      const auto index = int64_t(value);
      const auto& labels = parameter.Labels();
      if (index >= 0 && size_t(index) < labels.size())
        return std::to_string(index) + " \"" + ToUtf8(labels[size_t(index)]) + "\"";
      return std::to_string(index);
    }
    default:
      return FormatNumber(value);
  }
}

std::string DescribeAllowed(const Parameter& parameter) {
  switch (parameter.Kind()) {
    case ParameterKind::Real:
      return "a number from " + FormatNumber(parameter.Minimum()) + " to " +
             FormatNumber(parameter.Maximum());
    case ParameterKind::Integer:
      return "a whole number from " + FormatNumber(parameter.Minimum()) + " to " +
             FormatNumber(parameter.Maximum());
    case ParameterKind::OnOff:
      return "on or off (true/false, yes/no, 1/0)";
    case ParameterKind::Choice: {
      std::string choices;
      // Lists each index with its label through FormatValue, as in `0 "None", 1 "Left frame
      // side"`.
      for (int32_t i = 0; i < parameter.ChoiceCount(); ++i)
        choices += (i == 0 ? "" : ", ") + FormatValue(parameter, i);
      return "one of " + choices;
    }
  }
  return "nothing";
}

}  // namespace lumov::host
