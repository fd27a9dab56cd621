// lumov: the reference host as a command-line tool. It lists the plug-in modules, shows an
// effect's parameters, renders video files through an effect, and renders a demonstration.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "demo.h"
#include "effect_instance.h"
#include "errors.h"
#include "ffmpeg.h"
#include "join.h"
#include "options.h"
#include "parameter_values.h"
#include "plugins.h"
#include "render.h"

namespace lumov::tool {
namespace {

// Rows of columns, each column as wide as its widest cell; the last column is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
  // Each entry of widths ends as the widest cell in its column over all rows, and widths grows to
  // the longest row so rows of unequal length still line up; rows {"a","bbb"} and {"cc"} give
  // widths {2,3}.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line = indent;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // A cell is padded to its column's width plus two spaces of separation, while the last cell
      // of a row gets none; a cell "abc" in a column 5 wide gets 4 spaces.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

// Lists one row per module that scanned cleanly in the plug-in directories and reports the rest on
// stderr.
void List(const Options& options) {
  const auto directories = PluginDirectories(options.plugins);
  std::vector<std::vector<std::string>> rows;
  for (const ModuleEntry& entry : ScanModules(directories)) {
    // A module with an error is skipped, so it neither appears in the table nor keeps the table
    // from being empty below.
    if (!entry.error.empty()) {
      std::fprintf(stderr, "lumov: skipped %s: %s\n", entry.path.c_str(), entry.error.c_str());
      continue;
    }
    const host::EffectRegistration& registration = entry.registration;
    // Columns are effect name, registered name, category, class id (or "-" when the registration
    // has none), version and path.
    rows.push_back({entry.effectName, host::ToUtf8(registration.name),
                    host::ToUtf8(registration.category),
                    registration.classId ? host::FormatGuid(*registration.classId) : "-",
                    host::ToUtf8(registration.version), entry.path.string()});
  }
  // The check is on printed rows, so a scan where every module failed is also an error and exits
  // with 1 through main.
  if (rows.empty()) {
    throw Failure("no plug-in modules found in " + JoinDirectories(directories) +
                  " (use --plugins DIR or LUMOV_PLUGIN_PATH)");
  }
  PrintTable(rows, "");
}

// Loads the resolved module and creates an instance only to read its registration and parameters;
// a failed load or create throws with the text the call left in error.
void Info(const Options& options) {
  const auto module = ResolveEffect(options.effect, PluginDirectories(options.plugins));
  WarnIfLogUnusable(module);
  std::string error;
  auto loaded = host::PluginModule::Load(module.string(), &error);
  if (!loaded) throw Failure("cannot load " + module.string() + ": " + error);
  auto instance = host::EffectInstance::Create(std::move(loaded), &error);
  if (!instance) throw Failure(error);
  const host::EffectRegistration& registration = instance->Registration();
  std::printf("%s\n", host::ToUtf8(registration.name).c_str());
  PrintTable({{"category", host::ToUtf8(registration.category)},
              {"class", registration.classId ? host::FormatGuid(*registration.classId) : "-"},
              {"version", host::ToUtf8(registration.version)},
              {"file", module.string()}},
             "  ");
  const auto& parameters = instance->Parameters().Parameters();
  if (parameters.empty()) {
    std::printf("no parameters\n");
    return;
  }
  std::printf("parameters:\n");
  // The header is one of the rows, so PrintTable sizes each column to fit its heading as well.
  std::vector<std::vector<std::string>> rows = {{"#", "label", "kind", "range", "step", "default"}};
  for (const auto& parameter : parameters) {
    std::string range;
    std::string step;
    // Only Real and Integer fill step; OnOff and Choice leave it empty, and a Choice range counts
    // from 0, so a ChoiceCount of 3 shows "0 to 2".
    switch (parameter->Kind()) {
      case ParameterKind::Real:
      case ParameterKind::Integer:
        range = FormatNumber(parameter->Minimum()) + " to " + FormatNumber(parameter->Maximum());
        step = FormatNumber(parameter->Step());
        break;
      case ParameterKind::OnOff:
        range = "off, on";
        break;
      case ParameterKind::Choice:
        range = "0 to " + std::to_string(parameter->ChoiceCount() - 1);
        break;
    }
    rows.push_back({std::to_string(parameter->Index()), host::ToUtf8(parameter->Name()),
                    KindName(parameter->Kind()), range, step,
                    FormatValue(*parameter, parameter->DefaultValue())});
  }
  PrintTable(rows, "  ");
  // After the table, each Choice parameter gets one line listing the label of every index from 0
  // to ChoiceCount - 1, joined by commas.
  for (const auto& parameter : parameters) {
    if (parameter->Kind() != ParameterKind::Choice) continue;
    std::string choices;
    for (int32_t i = 0; i < parameter->ChoiceCount(); ++i)
      choices += (i == 0 ? "" : ", ") + FormatValue(*parameter, i);
    std::printf("  choices of %d \"%s\": %s\n", parameter->Index(),
                host::ToUtf8(parameter->Name()).c_str(), choices.c_str());
  }
}

void RenderCommand(const Options& options) {
  RenderJob job;
  job.module = ResolveEffect(options.effect, PluginDirectories(options.plugins));
  job.input = options.input;
  job.output = options.output;
  job.parameters = options.parameters;
  job.fields = options.fields;
  job.first = options.first;
  job.last = options.last;
  job.depth = options.depth;
  job.audio = options.audio;
  job.autorotate = options.autorotate;
  job.encoder = options.encoder;
  job.partIndex = options.partIndex;
  job.partCount = options.partCount;
  job.logDirectory = options.logDirectory;
  job.format = options.format;
  // Brace initialisation fills InputSettings members in their declared order, so frameLimit and
  // strict must match the first two.
  job.inputSettings = {options.frameLimit, options.strict};
  job.quiet = options.quiet;
  job.verbose = options.verbose;
  Render(job);
}

// Logging and the interrupt handler are set before the switch so every command runs with them; Run
// only returns 0 and leaves failures to main as exceptions.
int Run(int argc, const char* const* argv) {
  const Options options = ParseOptions(argc, argv);
  SetLibraryLogging(options.verbose);
  InstallInterruptHandler();
  switch (options.command) {
    case Command::Help:
      std::printf("%s", kUsage);
      break;
    case Command::Version:
      std::printf("lumov %s\n", LUMOV_VERSION);
      break;
    case Command::List:
      List(options);
      break;
    case Command::Info:
      Info(options);
      break;
    case Command::Render:
      RenderCommand(options);
      break;
    case Command::Join:
      Join(options.parts, options.output, options.quiet);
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
  // UsageError exits with 2 and every other std::exception with 1.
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
