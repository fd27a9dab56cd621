// Process-wide settings of the C library's heap for a render.
#pragma once

namespace lumov::tool {

// Starts this program again, with the same arguments, with the C library's heap in huge pages,
// unless it already is or the user chose otherwise; returns when it is, or cannot be, done.
// Called before the render does anything: the options are only read.
void RestartWithHugePageHeap(char** argv);

// Keeps blocks of a whole frame in the heap when they are freed, for the next frame to reuse.
void KeepFreedFramesInTheHeap();

}  // namespace lumov::tool
