// The OBS module lumov-obs: the video filters "Lumo: Mirror", "Lumo: Multiple", "Lumo: Hotspot"
// and "Lumo: HotspotMove", each a host of its effect's module. The effects' parameters, read from
// the modules when OBS loads this one, are the filters' settings, in the effects' own units; the
// labels come from the locale files, else from the effects.
#include <obs-module.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "obs_filter.h"
#include "parameter_text.h"
#include "registration.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("lumov-obs", "en-US")

namespace lumov::obs {
namespace {

// Not const, because obs_module_load fills each entry's controls before registering it, and each
// registration's type_data points at its entry here, which lives as long as the module. Only
// Hotspot names a reserved label, so its "Future use" parameter gets no control, and the filter
// never sets it, so it keeps the effect's default.
FilterType filterTypes[] = {
    {"lumov_mirror", "LumoMirror", "LumovMirror.fex", "Mirror", false, nullptr, {}},
    {"lumov_multiple", "LumoMultiple", "LumovMultiple.fex", "Multiple", false, nullptr, {}},
    {"lumov_hotspot", "LumoHotspot", "LumovHotspot.fex", "Hotspot", false, "Future use", {}},
    {"lumov_hotspotmove",
     "LumoHotspotMove",
     "LumovHotspotMove.fex",
     "HotspotMove",
     true,
     nullptr,
     {}},
};

// Index i is the value stored for the list item and cast back to AtEnd by UpdateFilter, so this
// order must follow the enum's values (Stop 0, StartAgain 1, BackAndForth 2). Each name also ends
// a locale key such as "HotspotMove.at_end.StartAgain".
constexpr const char* kAtEndKeys[] = {"Stop", "StartAgain", "BackAndForth"};

// The locale's text for `key`, else `fallback` (the effect's own label).
std::string Text(const std::string& key, const std::string& fallback) {
  const char* text = nullptr;
  // obs_module_get_string fails when the locale has no such key, and then the effect's own label
  // is shown.
  return obs_module_get_string(key.c_str(), &text) && text != nullptr ? text : fallback;
}

// The controls of an effect's declared parameters; none when its module cannot be loaded (each
// filter made then says why).
std::vector<Control> ReadControls(const FilterType& type) {
  std::string error;
  // Loads the module once, at OBS's load, only to read its declared parameters. If it fails, the
  // filter is registered with no controls, and each instance's own load in CreateFilter logs the
  // error.
  const auto effect = host::HostedEffect::Load(type.moduleFile, EffectFolders(), &error);
  if (!effect) return {};
  std::vector<Control> controls;
  for (const auto& parameter : effect->Instance().Parameters().Parameters()) {
    Control control;
    control.label = host::ToUtf8(parameter->Name());
    if (type.reservedLabel != nullptr && control.label == type.reservedLabel) continue;
    control.key = host::PropertyName(control.label);
    control.kind = parameter->Kind();
    // The index, not the label, is what CreateFilter uses to find the same parameter in each new
    // effect instance.
    control.index = parameter->Index();
    control.minimum = parameter->Minimum();
    control.maximum = parameter->Maximum();
    control.step = parameter->Step();
    control.defaultValue = parameter->DefaultValue();
    for (const std::u16string& label : parameter->Labels())
      control.choices.push_back(host::ToUtf8(label));
    controls.push_back(std::move(control));
  }
  return controls;
}

const char* GetName(void* typeData) {
  // typeData is the FilterType entry that obs_module_load set as info.type_data.
  return obs_module_text(static_cast<const FilterType*>(typeData)->nameKey);
}

void* Create(obs_data_t* settings, obs_source_t* context) {
  return CreateFilter(settings, context,
                      *static_cast<const FilterType*>(obs_source_get_type_data(context)));
}

// Each kind is stored as the same data type that UpdateFilter reads: double, int or bool. Integer
// and Choice defaults are rounded, so a default of 2.6 becomes 3.
void GetDefaults(void* typeData, obs_data_t* settings) {
  const auto& type = *static_cast<const FilterType*>(typeData);
  for (const Control& control : type.controls) {
    switch (control.kind) {
      case ParameterKind::Real:
        obs_data_set_default_double(settings, control.key.c_str(), control.defaultValue);
        break;
      case ParameterKind::Integer:
      case ParameterKind::Choice:
        obs_data_set_default_int(settings, control.key.c_str(),
                                 static_cast<long long>(std::lround(control.defaultValue)));
        break;
      case ParameterKind::OnOff:
        obs_data_set_default_bool(settings, control.key.c_str(), control.defaultValue != 0.0);
        break;
    }
  }
  if (type.playsClip) {
    obs_data_set_default_double(settings, kClipSeconds, kDefaultClipSeconds);
    obs_data_set_default_int(settings, kAtEnd, static_cast<long long>(AtEnd::Stop));
  }
}

// Labels are looked up as "<prefix>.<key>", and a choice's labels as "<prefix>.<key>.<i>". Each
// falls back to the effect's own text.
obs_properties_t* GetProperties(void*, void* typeData) {
  const auto& type = *static_cast<const FilterType*>(typeData);
  const std::string prefix = std::string(type.textPrefix) + ".";
  obs_properties_t* properties = obs_properties_create();
  for (const Control& control : type.controls) {
    const char* key = control.key.c_str();
    const std::string label = Text(prefix + control.key, control.label);
    switch (control.kind) {
      case ParameterKind::Real:
        obs_properties_add_float_slider(properties, key, label.c_str(), control.minimum,
                                        control.maximum, control.step);
        break;
      case ParameterKind::Integer:
        obs_properties_add_int_slider(properties, key, label.c_str(), int(control.minimum),
                                      int(control.maximum), std::max(int(control.step), 1));
        break;
      case ParameterKind::Choice: {
        obs_property_t* list = obs_properties_add_list(properties, key, label.c_str(),
                                                       OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
        for (size_t i = 0; i < control.choices.size(); ++i) {
          const std::string choice =
              Text(prefix + control.key + "." + std::to_string(i), control.choices[i]);
          // The stored value is the choice's index. UpdateFilter reads it as an int and holds it
          // to the parameter's range.
          obs_property_list_add_int(list, choice.c_str(), static_cast<long long>(i));
        }
        break;
      }
      case ParameterKind::OnOff:
        obs_properties_add_bool(properties, key, label.c_str());
        break;
    }
  }
  if (type.playsClip) {
    // Unlike the effect's controls, these two labels have no fallback to the effect's text; they
    // come only from obs_module_text.
    obs_property_t* seconds = obs_properties_add_float_slider(
        properties, kClipSeconds, obs_module_text((prefix + kClipSeconds).c_str()), kMinClipSeconds,
        kMaxClipSeconds, kClipSecondsStep);
    obs_property_float_set_suffix(seconds, " s");
    obs_property_t* atEnd =
        obs_properties_add_list(properties, kAtEnd, obs_module_text((prefix + kAtEnd).c_str()),
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    for (size_t i = 0; i < std::size(kAtEndKeys); ++i) {
      obs_property_list_add_int(atEnd,
                                obs_module_text((prefix + kAtEnd + "." + kAtEndKeys[i]).c_str()),
                                static_cast<long long>(i));
    }
  }
  return properties;
}

}  // namespace

std::vector<std::string> EffectFolders() {
  // Passes an address inside this module's own code, together with the build's relative plugin
  // folder, so the search starts from where this library was loaded.
  return host::ModuleFolders(reinterpret_cast<const void*>(&EffectFolders),
                             LUMOV_OBS_RELATIVE_PLUGIN_DIR);
}

// Worked example with frames = 4. Stop: drawn 9 gives 3. StartAgain: drawn 5 gives 1.
// BackAndForth: the period is 6, so drawn 0 to 6 gives 0, 1, 2, 3, 2, 1, 0. The early return for
// frames <= 1 also keeps the period from being 0, which would make the % divide by zero.
int64_t ClipPosition(int64_t drawn, int64_t frames, AtEnd atEnd) {
  if (frames <= 1) return 0;
  switch (atEnd) {
    case AtEnd::Stop:
      return std::min(drawn, frames - 1);
    case AtEnd::StartAgain:
      return drawn % frames;
    case AtEnd::BackAndForth: {
      const int64_t period = 2 * (frames - 1);
      const int64_t step = drawn % period;
      return step < frames ? step : period - step;
    }
  }
  // Reached only for a value outside the three enumerators.
  return 0;
}

}  // namespace lumov::obs

const char* obs_module_description(void) {
  return "Lumo video effects: Mirror, Multiple, Hotspot and HotspotMove";
}

bool obs_module_load(void) {
  using namespace lumov::obs;
  // Every type is registered, even one whose module failed to load. Such a filter shows no
  // controls, and its instances are refused at creation.
  for (FilterType& type : filterTypes) {
    type.controls = ReadControls(type);
    obs_source_info info{};
    info.id = type.id;
    info.type = OBS_SOURCE_TYPE_FILTER;
    // The filter draws its target itself, whatever kind of source it is, so that it sees the
    // picture of every one (an asynchronous filter sees only frames in memory).
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.type_data = &type;
    info.get_name = GetName;
    info.create = Create;
    info.destroy = DestroyFilter;
    info.update = UpdateFilter;
    info.get_defaults2 = GetDefaults;
    info.get_properties2 = GetProperties;
    // OBS's effect argument is dropped, because RenderFilter draws with its own base effect.
    info.video_render = [](void* data, gs_effect_t*) { RenderFilter(data); };
    if (type.playsClip) {
      // The clip starts again whenever the source is shown or goes on air.
      info.show = RestartClip;
      info.activate = RestartClip;
    }
    obs_register_source(&info);
  }
  return true;
}
