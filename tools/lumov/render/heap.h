// Process-wide settings of the C library's heap for a render.
#pragma once

namespace lumov::tool {

// Keeps blocks of a whole frame in the heap when they are freed, for the next frame to reuse.
void KeepFreedFramesInTheHeap();

}  // namespace lumov::tool
