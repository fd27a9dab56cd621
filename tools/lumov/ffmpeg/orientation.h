// How the pictures of a video stream are turned for display. A stream may carry a display
// matrix (a phone held upright records sideways pictures and says so); players turn the
// pictures by it, and so does the tool before an effect sees them, the way FFmpeg's
// command-line tool does by default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumov::tool {

// A picture turned by right angles and mirrored: each shown pixel (X, Y) is the stored pixel
// (a, b), or (b, a) when `transpose`, where a and b are X and Y counted from the far side when
// `flipX` or `flipY`.
struct Orientation {
  bool transpose = false;
  bool flipX = false;
  bool flipY = false;

  bool Upright() const { return !transpose && !flipX && !flipY; }
};

// The orientation a display matrix (nine 16.16 and 2.30 fixed-point numbers) asks for, or none
// when it turns by an angle that is not a right one. Without a matrix the pictures are upright.
std::optional<Orientation> OrientationOf(const int32_t* matrix);

// The angle in degrees, from 0 to 360, a display matrix turns the picture by, as a rotation tag
// gives it: for messages.
double DisplayRotation(const int32_t* matrix);

// Copies a stored picture of `width` x `height` pixels of `pixelBytes` bytes into `target`, turned
// as `orientation` says (the target is `height` x `width` pixels when it transposes).
void Orient(const uint8_t* source, int sourceStride, int width, int height, int pixelBytes,
            const Orientation& orientation, uint8_t* target, int targetStride);

}  // namespace lumov::tool
