// The command line: lumov [--plugins DIR] [--verbose] [--quiet] COMMAND ...
#pragma once

#include <string>
#include <vector>

#include "render/render.h"

namespace lumov::tool {

enum class Command { Help, Version, List, Info, Render, Join, Demo };

struct Options {
  Command command = Command::Help;
  std::string plugins;
  bool verbose = false;
  bool quiet = false;
  std::string effect;  // info, render
  // What lumov render is asked to do, as the options give it; its module is found from `effect`.
  // Join writes to its output too.
  RenderJob render;
  // join
  std::vector<std::string> parts;
  // demo
  std::string demoDirectory = "lumov-demo";
};

// Throws UsageError.
Options ParseOptions(int argc, const char* const* argv);

std::string UsageText();

}  // namespace lumov::tool
