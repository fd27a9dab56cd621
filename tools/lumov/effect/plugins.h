// Where the tool finds plug-in modules, and which module holds the effect a command names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "registration.h"

namespace lumov::tool {

// `--plugins DIR` when given; else the directories of LUMOV_PLUGIN_PATH (colon-separated); else
// ../plugins beside the tool (the build tree) and the installed plug-in directory.
std::vector<std::filesystem::path> PluginDirectories(const std::string& pluginsOption);

struct ModuleEntry {
  std::filesystem::path path;
  host::EffectRegistration registration;
  std::string effectName;  // the display name's first word
  std::string error;       // why the module could not be loaded or registered; empty if it was
};

// Every .fex file of the directories, in directory order and by name within one, loaded and
// registered (and unloaded again).
std::vector<ModuleEntry> ScanModules(const std::vector<std::filesystem::path>& directories);

std::string EffectNameOf(const std::u16string& displayName);

// The module of an effect name (case-insensitive), or the file itself when `effect` has a slash or
// the .fex extension, as an absolute path so that it is loaded from exactly there. Throws
// UsageError for an unknown effect and Failure when no module is found at all.
std::filesystem::path ResolveEffect(const std::string& effect,
                                    const std::vector<std::filesystem::path>& directories);

// A module logs only into a regular file: when its log is switched on and something else stands
// in its place, says so once on stderr (the module then leaves its log off).
void WarnIfLogUnusable(const std::filesystem::path& module);

std::string JoinDirectories(const std::vector<std::filesystem::path>& directories);

}  // namespace lumov::tool
