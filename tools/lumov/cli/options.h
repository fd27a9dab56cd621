// The command line: lumov [--plugins DIR] [--verbose] [--quiet] COMMAND ...
#pragma once

#include <string>
#include <string_view>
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

// One option of the command line: how it is written, what it sets, and its lines in the usage.
struct OptionSpec {
  std::string_view shortName;  // "-p"; empty when there is none
  std::string_view longName;   // "--parameter"
  bool takesValue = false;
  bool renderOnly = false;  // an error with the other commands
  // Sets the option; throws UsageError for a value it does not take.
  void (*set)(const std::string& name, const std::string& value, Options& options) = nullptr;
  // The usage's first column ("--log DIR"); empty for an option the usage describes elsewhere.
  std::string_view label = {};
  // The usage's description, its lines separated by '\n'.
  std::string_view help = {};
  // A label wider than the first column goes on a line of its own, unless this is set.
  bool helpBesideWideLabel = false;
};

// Every option, in the order the usage describes them.
extern const std::vector<OptionSpec> kOptionTable;

// Throws UsageError.
Options ParseOptions(int argc, const char* const* argv);

std::string UsageText();

}  // namespace lumov::tool
