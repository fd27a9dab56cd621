// Writes the MLT metadata (YAML) of one service from what its effect module declares: the build
// runs it once per service, so that the metadata cannot differ from the effects.
//
//   lumov_mlt_metadata MODULE TYPE SERVICE OUTPUT DESCRIPTION [RESERVED_LABEL...]
//
// TYPE is filter, link or producer. Parameters labelled RESERVED_LABEL take no part in the
// picture: they are listed read-only, which editors do not show.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "effect_instance.h"
#include "mlt_effect.h"
#include "registration.h"

namespace {

using lumov::ParameterKind;
using lumov::host::Parameter;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// MLT reads a subset of YAML: a quoted scalar ends at its last quote and knows no escapes, and a
// list item holding a colon is read as a map.
std::string Quoted(const std::string& text, bool listItem = false) {
  if (text.find_first_of(listItem ? "\"\n#:" : "\"\n") != std::string::npos)
    throw std::runtime_error("\"" + text + "\" cannot be written as MLT metadata");
  return "\"" + text + "\"";
}

// The effect's name without its version: "Hotspot (V1.0 by Lumo)" is Hotspot.
std::string Title(const std::string& name) {
  return name.substr(0, name.find(" ("));
}

// Digits after the decimal point of a step: 0.1 has 1.
int Decimals(double step) {
  int digits = 0;
  while (step > 0.0 && digits < 6 && std::abs(step - std::round(step)) > 1e-9) {
    step *= 10.0;
    ++digits;
  }
  return digits;
}

void WriteParameter(std::ostream& out, const Parameter& parameter, bool reserved) {
  const std::string label = lumov::host::ToUtf8(parameter.Name());
  out << "  - identifier: " << lumov::mlt::PropertyName(label) << "\n";
  out << "    title: " << Quoted(label) << "\n";
  switch (parameter.Kind()) {
    case ParameterKind::Real:
      out << "    type: float\n";
      out << "    minimum: " << Number(parameter.Minimum()) << "\n";
      out << "    maximum: " << Number(parameter.Maximum()) << "\n";
      out << "    default: " << Number(parameter.DefaultValue()) << "\n";
      if (parameter.Step() > 0.0) out << "    scale: " << Decimals(parameter.Step()) << "\n";
      out << "    widget: spinner\n";
      break;
    case ParameterKind::Integer:
      out << "    type: integer\n";
      out << "    minimum: " << Number(parameter.Minimum()) << "\n";
      out << "    maximum: " << Number(parameter.Maximum()) << "\n";
      out << "    default: " << Number(parameter.DefaultValue()) << "\n";
      out << "    widget: spinner\n";
      break;
    case ParameterKind::OnOff:
      out << "    type: boolean\n";
      out << "    default: " << (parameter.DefaultValue() != 0.0 ? 1 : 0) << "\n";
      out << "    widget: checkbox\n";
      break;
    case ParameterKind::Choice: {
      // The value is the choice's index, as the sequence numbers its labels.
      out << "    type: string\n";
      out << "    description: "
          << Quoted("the index of the choice, 0 to " + std::to_string(parameter.ChoiceCount() - 1))
          << "\n";
      out << "    minimum: 0\n";
      out << "    maximum: " << parameter.ChoiceCount() - 1 << "\n";
      out << "    default: " << Number(parameter.DefaultValue()) << "\n";
      out << "    values:\n";
      for (const std::u16string& choice : parameter.Labels())
        out << "      - " << Quoted(lumov::host::ToUtf8(choice), true) << "\n";
      out << "    widget: combo\n";
      break;
    }
  }
  if (reserved) {
    out << "    description: \"Reserved: takes no part in the picture\"\n";
    out << "    readonly: yes\n";
  } else {
    out << "    mutable: yes\n";
    out << "    animation: yes\n";
  }
}

std::string Describe(const std::string& modulePath, const std::string& type,
                     const std::string& service, const std::string& description,
                     const std::vector<std::string>& reserved) {
  std::string error;
  auto module = lumov::host::PluginModule::Load(modulePath, &error);
  if (!module) throw std::runtime_error("cannot load " + modulePath + ": " + error);
  auto instance = lumov::host::EffectInstance::Create(std::move(module), &error);
  if (!instance) throw std::runtime_error(error);
  const lumov::host::EffectRegistration& registration = instance->Registration();

  std::ostringstream out;
  out << "schema_version: 7.0\n";
  out << "type: " << type << "\n";
  out << "identifier: " << service << "\n";
  out << "title: " << Quoted(Title(lumov::host::ToUtf8(registration.name))) << "\n";
  out << "version: " << Quoted(lumov::host::ToUtf8(registration.version)) << "\n";
  out << "creator: Lumo\n";
  out << "language: en\n";
  out << "tags:\n  - Video\n";
  out << "description: " << Quoted(description) << "\n";
  const auto& parameters = instance->Parameters().Parameters();
  for (const std::string& name : reserved) {
    bool found = false;
    for (const auto& parameter : parameters)
      found = found || lumov::host::ToUtf8(parameter->Name()) == name;
    if (!found)
      throw std::runtime_error(modulePath + " has no parameter labelled \"" + name + "\"");
  }
  if (parameters.empty() && type != "producer") return out.str();
  out << "parameters:\n";
  if (type == "producer") {
    out << "  - identifier: resource\n";
    out << "    title: File\n";
    out << "    type: string\n";
    out << "    argument: yes\n";
    out << "    required: yes\n";
    out << "    widget: fileopen\n";
  }
  for (const auto& parameter : parameters) {
    const std::string label = lumov::host::ToUtf8(parameter->Name());
    bool isReserved = false;
    for (const std::string& name : reserved) isReserved = isReserved || name == label;
    WriteParameter(out, *parameter, isReserved);
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s MODULE filter|link|producer SERVICE OUTPUT DESCRIPTION "
                 "[RESERVED_LABEL...]\n",
                 argv[0]);
    return 2;
  }
  try {
    const std::vector<std::string> reserved(argv + 6, argv + argc);
    const std::string text = Describe(argv[1], argv[2], argv[3], argv[5], reserved);
    std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) throw std::runtime_error(std::string("cannot write ") + argv[4]);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
    std::remove(argv[4]);
    return 1;
  }
}
