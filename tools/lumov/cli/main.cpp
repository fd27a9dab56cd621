// lumov: the reference host as a command-line tool. It lists the plug-in modules, shows an
// effect's parameters, renders video files through an effect, and renders a demonstration.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/options.h"
#include "commands/catalog.h"
#include "commands/demo.h"
#include "commands/join.h"
#include "effect/plugins.h"
#include "ffmpeg/errors.h"
#include "ffmpeg/interrupt.h"
#include "ffmpeg/library_log.h"
#include "render/heap.h"
#include "render/render.h"

namespace lumov::tool {
namespace {

void RenderCommand(const Options& options) {
  RenderJob job = options.render;
  job.module = ResolveEffect(options.effect, PluginDirectories(options.plugins));
  Render(job);
}

int Run(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (options.command == Command::Render) RestartWithHugePageHeap(argv);
  SetLibraryLogging(options.verbose);
  InstallInterruptHandler();
  switch (options.command) {
    case Command::Help:
      std::printf("%s", UsageText().c_str());
      break;
    case Command::Version:
      std::printf("lumov %s\n", LUMOV_VERSION);
      break;
    case Command::List:
      List(options.plugins);
      break;
    case Command::Info:
      Info(options.effect, options.plugins);
      break;
    case Command::Render:
      RenderCommand(options);
      break;
    case Command::Join:
      Join(options.parts, options.render.output, options.render.input, options.quiet);
      break;
    case Command::Demo:
      RunDemo(options.demoDirectory, PluginDirectories(options.plugins), options.quiet,
              options.verbose);
      break;
  }
  return 0;
}

}  // namespace
}  // namespace lumov::tool

int main(int argc, char** argv) {
  using namespace lumov::tool;
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "lumov: %s\n", error.what());
    return 2;
  } catch (const std::filesystem::filesystem_error& error) {
    // The library's text names the function that failed; the user wants the file and why.
    std::fprintf(stderr, "lumov: cannot use %s: %s\n", error.path1().c_str(),
                 error.code().message().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumov: %s\n", error.what());
    return 1;
  }
}
