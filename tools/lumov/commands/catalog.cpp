/*
 * Prints the catalog for `lumov list` and `lumov info`. List scans the plug-in directories and
 * prints one row per module that scanned without error. It reports each failed module on stderr
 * and throws when no rows remain. Info resolves one effect to its module, loads it, creates an
 * instance, and prints the registration and a table of its parameters. Both lay out their rows
 * with PrintTable.
 */
#include "commands/catalog.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "effect/parameter_values.h"
#include "effect/plugins.h"
#include "effect_instance.h"
#include "ffmpeg/errors.h"

namespace lumov::tool {
namespace {

// Rows of columns, each column as wide as its widest cell; the last column is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Rows may have different lengths, so widths grows to the longest row, and a short row leaves
    // the later widths as they are.
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line = indent;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads each cell to its column's width plus a two-space gap; with a width of 5, the cell
      // "abc" is followed by 5-3+2 = 4 spaces.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

void List(const std::string& plugins) {
  const auto directories = PluginDirectories(plugins);
  std::vector<std::vector<std::string>> rows;
  for (const ModuleEntry& entry : ScanModules(directories)) {
    // An entry with an error is left out of the table, so directories that hold only broken
    // modules still end in the Failure below.
    if (!entry.error.empty()) {
      std::fprintf(stderr, "lumov: skipped %s: %s\n", entry.path.c_str(), entry.error.c_str());
      continue;
    }
    const host::EffectRegistration& registration = entry.registration;
    rows.push_back({entry.effectName, host::ToUtf8(registration.name),
                    host::ToUtf8(registration.category),
                    registration.classId ? host::FormatGuid(*registration.classId) : "-",
                    host::ToUtf8(registration.version), entry.path.string()});
  }
  if (rows.empty()) {
    throw Failure("no plug-in modules found in " + JoinDirectories(directories) +
                  " (use --plugins DIR or LUMOV_PLUGIN_PATH)");
  }
  PrintTable(rows, "");
}

void Info(const std::string& effect, const std::string& plugins) {
  const auto module = ResolveEffect(effect, PluginDirectories(plugins));
  WarnIfLogUnusable(module);
  std::string error;
  // The loaded module is moved into the instance. A failure at either step becomes a Failure
  // carrying the error text that step filled in.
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
  std::vector<std::vector<std::string>> rows = {{"#", "label", "kind", "range", "step", "default"}};
  for (const auto& parameter : parameters) {
    std::string range;
    std::string step;
    // Only Real and Integer have bounds and a step. OnOff shows a fixed range, and Choice shows
    // index bounds; for example, a Choice with 4 entries shows "0 to 3". Both leave step empty.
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
  // Each Choice parameter gets its own line after the table. It lists every index from 0 to
  // ChoiceCount-1, formatted by FormatValue and joined with commas.
  for (const auto& parameter : parameters) {
    if (parameter->Kind() != ParameterKind::Choice) continue;
    std::string choices;
    for (int32_t i = 0; i < parameter->ChoiceCount(); ++i)
      choices += (i == 0 ? "" : ", ") + FormatValue(*parameter, i);
    std::printf("  choices of %d \"%s\": %s\n", parameter->Index(),
                host::ToUtf8(parameter->Name()).c_str(), choices.c_str());
  }
}

}  // namespace lumov::tool
