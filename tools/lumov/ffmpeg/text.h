// Small text helpers that the tool's parts share.
#pragma once

#include <cctype>
#include <string>

namespace lumov::tool {

// ASCII letters in lower case; other bytes as they are.
inline std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace lumov::tool
