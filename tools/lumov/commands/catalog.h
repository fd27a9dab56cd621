// `lumov list` and `lumov info`: the modules found, and what one effect declares.
#pragma once

#include <string>

namespace lumov::tool {

// One line per module of the plug-in directories (`--plugins DIR` when given). Throws Failure
// when there is none.
void List(const std::string& plugins);

// The effect's registration and its parameters, with what each allows.
void Info(const std::string& effect, const std::string& plugins);

}  // namespace lumov::tool
