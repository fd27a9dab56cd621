// Parameters named as a user writes them. Every host that takes settings from people (the command
// line, scripts, editors' properties) names them alike.
#pragma once

#include <string>

namespace lumov::host {

// A parameter's property name: its label in lower case, every run of other characters than a-z
// and 0-9 one "_", none at either end ("Inside: Black/White" is inside_black_white).
std::string PropertyName(const std::string& label);

}  // namespace lumov::host
