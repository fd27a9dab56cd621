// What tells one input file from another without reading all of it, so that a file found at
// another path, or later, can be recognised as the one a render read.
#pragma once

#include <string>

namespace lumov::tool {

// "SIZE bytes, first MiB DIGEST, last MiB DIGEST, DURATION s": the file's size, SHA-256 digests
// of its first and last mebibyte, and the duration its container announces. Throws Failure when
// the file cannot be read.
std::string FileIdentity(const std::string& path);

}  // namespace lumov::tool
