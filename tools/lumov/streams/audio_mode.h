// What a render does with the input's sound.
#pragma once

namespace lumov::tool {

enum class AudioMode {
  Auto,     // reversed where the effect plays the pictures backwards, else copied
  Copy,     // as it is: copied, or encoded where the container does not take it
  Reverse,  // played backwards, sample for sample
  None,     // left out
};

}  // namespace lumov::tool
