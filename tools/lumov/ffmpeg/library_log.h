// FFmpeg's log: quiet unless the user asks for it, and read for the one fact its error codes do
// not carry.
#pragma once

namespace lumov::tool {

// FFmpeg's own messages only with --verbose.
void SetLibraryLogging(bool verbose);

// The picture size FFmpeg refused last (too large for it or for a decoder's max_pixels), which
// its error codes do not tell; false when it refused none since the last call.
bool TakeRefusedPictureSize(int* width, int* height);

}  // namespace lumov::tool
