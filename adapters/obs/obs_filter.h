// What the OBS module's parts share: the filters it registers, each a host of one effect's module,
// and the controls their settings are made of.
#pragma once

#include <obs-module.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosted_effect.h"

namespace lumov::obs {

// What HotspotMove's spot does when the time span the user set for its clip is over.
enum class AtEnd { Stop = 0, StartAgain = 1, BackAndForth = 2 };

// The settings that stand for HotspotMove's clip on a live source.
inline constexpr char kClipSeconds[] = "clip_seconds";
inline constexpr char kAtEnd[] = "at_end";
inline constexpr double kMinClipSeconds = 0.1;
inline constexpr double kMaxClipSeconds = 3600.0;
inline constexpr double kClipSecondsStep = 0.1;
inline constexpr double kDefaultClipSeconds = 10.0;

// One declared parameter of an effect as a setting of its filter: its key (the property name of
// its label), the effect's own label, kind, range, step, default and the labels of a choice.
struct Control {
  std::string key;
  std::string label;
  ParameterKind kind = ParameterKind::Real;
  int32_t index = 0;
  double minimum = 0.0;
  double maximum = 0.0;
  double step = 0.0;
  double defaultValue = 0.0;
  std::vector<std::string> choices;
};

// A filter: its OBS id, the locale key of its name, its effect's module, the prefix of its
// controls' locale keys, and whether the effect plays a clip over time (HotspotMove). The controls
// are read from the module when OBS loads this one.
struct FilterType {
  const char* id;
  const char* nameKey;
  const char* moduleFile;
  const char* textPrefix;
  bool playsClip;
  // Parameters with no part in the picture, left without a control (the default stays).
  const char* reservedLabel;
  std::vector<Control> controls;
};

// The module's folders, searched for the effects' modules as every host of them searches.
std::vector<std::string> EffectFolders();

// The frame of a clip of `frames` frames shown as the `drawn`-th frame (from 0) since the clip
// began: held at the last frame, from the first again, or back and forth.
int64_t ClipPosition(int64_t drawn, int64_t frames, AtEnd atEnd);

// The callbacks of a filter instance, in obs_filter.cpp.
void* CreateFilter(obs_data_t* settings, obs_source_t* context, const FilterType& type);
void DestroyFilter(void* data);
void UpdateFilter(void* data, obs_data_t* settings);
void RenderFilter(void* data);
void RestartClip(void* data);

}  // namespace lumov::obs
