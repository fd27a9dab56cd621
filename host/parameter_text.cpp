#include "parameter_text.h"

namespace lumov::host {

std::string PropertyName(const std::string& label) {
  std::string name;
  bool gap = false;
  for (const char c : label) {
    const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (gap && !name.empty()) name += '_';
      name += lower;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

}  // namespace lumov::host
