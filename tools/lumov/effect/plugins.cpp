/*
 * Finds plug-in modules (.fex files) and maps effect names to them. PluginDirectories picks the
 * search directories by precedence: option, then environment, then places beside the tool.
 * ScanModules loads and registers each module in those directories and records either its effect
 * name or why it failed. It also calls WarnIfLogUnusable for each module. ResolveEffect takes a
 * path as given, or else scans and matches the name case-insensitively. JoinDirectories formats
 * the directory list for messages.
 */
#include "effect/plugins.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "ffmpeg/errors.h"
#include "ffmpeg/text.h"
#include "plugin_module.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

fs::path ToolDirectory() {
  std::error_code error;
  // The running executable's own path via /proc/self/exe; when that link cannot be read, the
  // current directory stands in.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(".") : self.parent_path();
}

}  // namespace

std::vector<fs::path> PluginDirectories(const std::string& pluginsOption) {
  // An explicit --plugins value replaces every other source, as the single directory searched.
  if (!pluginsOption.empty()) return {fs::path(pluginsOption)};
  std::vector<fs::path> directories;
  for (const std::string& directory : host::PluginPathFromEnvironment())
    directories.emplace_back(directory);
  // The environment wins over the defaults only when it yields at least one directory.
  if (!directories.empty()) return directories;
  const fs::path tool = ToolDirectory();
  // lexically_normal folds the ".." without touching the filesystem, so a tool in /opt/x/bin gives
  // /opt/x/plugins.
  directories.push_back((tool / ".." / "plugins").lexically_normal());
  // LUMOV_RELATIVE_PLUGIN_DIR is fixed at compile time and taken relative to the tool's directory.
  directories.push_back((tool / LUMOV_RELATIVE_PLUGIN_DIR).lexically_normal());
  return directories;
}

std::vector<ModuleEntry> ScanModules(const std::vector<fs::path>& directories) {
  std::vector<ModuleEntry> entries;
  for (const fs::path& directory : directories) {
    std::error_code error;
    std::vector<fs::path> files;
    // With the error_code overload, a missing or unreadable directory yields no files instead of
    // throwing, and the scan goes on with the next one.
    for (const auto& item : fs::directory_iterator(directory, error)) {
      if (item.path().extension() == ".fex") files.push_back(item.path());
    }
    // Sorting gives name order within a directory whatever order the iterator returns.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      ModuleEntry entry{file, {}, {}, {}};
      std::string problem;
      WarnIfLogUnusable(file);
      // Load and Register each fill `problem` when they fail; registration is copied out so the
      // entry outlives the module.
      if (auto module = host::PluginModule::Load(file.string(), &problem)) {
        if (auto registration = module->Register(&problem)) {
          entry.registration = *registration;
          entry.effectName = EffectNameOf(registration->name);
        }
      }
      // The problem text is kept only when no effect name came out; a named module's error stays
      // empty.
      entry.error = entry.effectName.empty() ? problem : "";
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

void WarnIfLogUnusable(const fs::path& module) {
  // The directory as the module finds it: LUMOV_LOG_DIR, else the root directory.
  const char* variable = std::getenv("LUMOV_LOG_DIR");
  std::string directory = variable != nullptr ? variable : "";
  // An unset or empty LUMOV_LOG_DIR becomes "/", so module "blur" is checked as "/blur.sem" and
  // "/blur.LOG".
  if (directory.empty() || directory.back() != '/') directory += '/';
  const std::string base = directory + module.stem().string();
  std::error_code error;
  // No .sem file means nothing to warn about; a failed check counts as absent.
  if (!fs::exists(base + ".sem", error)) return;
  // symlink_status does not follow a link, so a symlink standing at the log path counts as not a
  // regular file.
  const fs::file_status log = fs::symlink_status(base + ".LOG", error);
  if (fs::exists(log) && !fs::is_regular_file(log))
    std::fprintf(stderr, "lumov: %s.LOG is not a regular file; the plug-in does not log\n",
                 base.c_str());
}

std::string EffectNameOf(const std::u16string& displayName) {
  const std::string name = host::ToUtf8(displayName);
  // The first word, or the whole name when it has no space: "Blur Gaussian" gives "Blur".
  return name.substr(0, name.find(' '));
}

fs::path ResolveEffect(const std::string& effect, const std::vector<fs::path>& directories) {
  // A slash or the .fex extension marks a path rather than a name, e.g. "./blur" or "blur.fex".
  if (effect.find('/') != std::string::npos || fs::path(effect).extension() == ".fex") {
    std::error_code error;
    if (!fs::is_regular_file(effect, error))
      throw UsageError("no plug-in module " + effect + " (no such file)");
    // The loader searches the library path for a name without a slash; this one is a file.
    const fs::path file = fs::absolute(effect, error);
    if (error) throw Failure("cannot load " + effect + ": " + error.message());
    return file;
  }
  // Every lookup by name loads all modules of all directories afresh.
  const std::vector<ModuleEntry> modules = ScanModules(directories);
  std::string known;
  for (const ModuleEntry& module : modules) {
    // Modules that failed to register are skipped and are not listed among known effects.
    if (module.effectName.empty()) continue;
    // The first match in directory order wins, so an earlier directory shadows a later one.
    if (Lower(module.effectName) == Lower(effect)) return module.path;
    known += (known.empty() ? "" : ", ") + module.effectName;
  }
  // No registered module at all is a Failure; otherwise the name is a UsageError listing the
  // effects found.
  if (known.empty())
    throw Failure("no plug-in modules found in " + JoinDirectories(directories) +
                  " (use --plugins DIR or LUMOV_PLUGIN_PATH)");
  throw UsageError("unknown effect \"" + effect + "\" (effects: " + known + ")");
}

std::string JoinDirectories(const std::vector<fs::path>& directories) {
  std::string text;
  for (const fs::path& directory : directories)
    text += (text.empty() ? "" : ", ") + directory.string();
  return text;
}

}  // namespace lumov::tool
