// Parameters named and valued as a user writes them: by index, label or property name, values as
// text in the parameter's own units, key frames interpolated. Every host that takes settings from
// people (the command line, scripts, editors' properties) reads them alike.
#pragma once

#include <string>
#include <vector>

#include "parameter_set.h"

namespace lumov::host {

struct Keyframe {
  int64_t frame = 0;
  double value = 0.0;
};

// A parameter's property name: its label in lower case, every run of other characters than a-z
// and 0-9 one "_", none at either end ("Inside: Black/White" is inside_black_white).
std::string PropertyName(const std::string& label);

// `text` without blanks and tabs at either end.
std::string Trim(const std::string& text);
// A whole number in decimal, blanks around allowed; false for anything else.
bool ParseInteger(const std::string& text, int64_t* value);
// Whether `text` is digits only.
bool IsIndex(const std::string& text);

// The parameter `name` names: its index; else the label it equals, whatever the case and without
// a trailing colon, or the only label it begins ("display" finds "Display/Render:"). Null when
// none or several do.
Parameter* FindParameter(const std::string& name, const ParameterSet& parameters);
// The parameters for a message: `0 "X-Position", 1 "Y-Position"`, or "it has no parameters".
std::string ListParameters(const ParameterSet& parameters);

// The value `text` gives `parameter`, in its own units: a real or whole number within its range,
// on/off as on, off, true, false, yes, no, 1 or 0, a choice by its label (as labels are matched
// above) or index. False when the parameter does not allow it.
bool ParseValue(const Parameter& parameter, const std::string& text, double* value);

// The value at `frame` of a parameter of `kind` with these key frames (at least one, ascending):
// real and integer parameters are interpolated linearly between key frames (integers rounded),
// choices and on/off switches hold the value of the last key frame reached.
double ValueAt(ParameterKind kind, const std::vector<Keyframe>& keys, int64_t frame);

// Texts for people: "real", "integer", "on/off", "choice".
std::string KindName(ParameterKind kind);
std::string FormatNumber(double value);
// "12.5", "on", `1 "Left frame side"`.
std::string FormatValue(const Parameter& parameter, double value);
// What the parameter takes: "a number from -100 to 100", "one of 0 "None", 1 ...".
std::string DescribeAllowed(const Parameter& parameter);

}  // namespace lumov::host
