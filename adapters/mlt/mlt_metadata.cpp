// Writes what MLT and the editors built on it know of one service, from what its effect module
// declares: the build runs it once per service and file, so that none of them can differ from the
// effects. Only what the modules do not say (a description, Shotcut's search words, labels that
// take no part in the picture) comes from the command line.
//
//   lumov_mlt_metadata FORMAT MODULE TYPE SERVICE OUTPUT [--description TEXT] [--keywords TEXT]
//                      [--reserved LABEL]...
//
// FORMAT is yaml (MLT's metadata), kdenlive (Kdenlive's effect file) or shotcut (Shotcut's
// meta.qml); TYPE is filter, link or producer. Parameters labelled with --reserved take no part in
// the picture: MLT lists them read-only, which editors do not show, and the editors' own files
// leave them out.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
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

// What a service is besides its module's declarations.
struct Service {
  std::string format;
  std::string type;
  std::string name;
  std::string description;
  std::string keywords;
  std::vector<std::string> reserved;
};

// The maker the services are listed under.
constexpr char kMaker[] = "Lumo";

std::string Label(const Parameter& parameter) {
  return lumov::host::ToUtf8(parameter.Name());
}

// The effect as its module declares it; the parameters stay the instance's.
struct Declaration {
  std::unique_ptr<lumov::host::EffectInstance> instance;
  std::string title;
  std::string version;
  std::vector<const Parameter*> parameters;
  std::vector<bool> reserved;  // of each parameter
};

Declaration Declare(const std::string& modulePath, const std::vector<std::string>& reserved) {
  std::string error;
  auto module = lumov::host::PluginModule::Load(modulePath, &error);
  if (!module) throw std::runtime_error("cannot load " + modulePath + ": " + error);
  Declaration declaration;
  declaration.instance = lumov::host::EffectInstance::Create(std::move(module), &error);
  if (!declaration.instance) throw std::runtime_error(error);
  const lumov::host::EffectRegistration& registration = declaration.instance->Registration();
  declaration.title = Title(lumov::host::ToUtf8(registration.name));
  declaration.version = lumov::host::ToUtf8(registration.version);
  for (const auto& parameter : declaration.instance->Parameters().Parameters()) {
    bool isReserved = false;
    for (const std::string& name : reserved) isReserved = isReserved || name == Label(*parameter);
    declaration.parameters.push_back(parameter.get());
    declaration.reserved.push_back(isReserved);
  }
  for (const std::string& name : reserved) {
    bool found = false;
    for (const Parameter* parameter : declaration.parameters)
      found = found || Label(*parameter) == name;
    if (!found)
      throw std::runtime_error(modulePath + " has no parameter labelled \"" + name + "\"");
  }
  return declaration;
}

// The parameters editors animate with key frames: the numbers.
bool IsNumber(const Parameter& parameter) {
  return parameter.Kind() == ParameterKind::Real || parameter.Kind() == ParameterKind::Integer;
}

void WriteYamlParameter(std::ostream& out, const Parameter& parameter, bool reserved) {
  const std::string label = Label(parameter);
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

std::string Yaml(const Service& service, const Declaration& effect) {
  std::ostringstream out;
  out << "schema_version: 7.0\n";
  out << "type: " << service.type << "\n";
  out << "identifier: " << service.name << "\n";
  out << "title: " << Quoted(effect.title) << "\n";
  out << "version: " << Quoted(effect.version) << "\n";
  out << "creator: " << kMaker << "\n";
  out << "language: en\n";
  out << "tags:\n  - Video\n";
  out << "description: " << Quoted(service.description) << "\n";
  if (effect.parameters.empty() && service.type != "producer") return out.str();
  out << "parameters:\n";
  if (service.type == "producer") {
    out << "  - identifier: resource\n";
    out << "    title: File\n";
    out << "    type: string\n";
    out << "    argument: yes\n";
    out << "    required: yes\n";
    out << "    widget: fileopen\n";
  }
  for (size_t i = 0; i < effect.parameters.size(); ++i)
    WriteYamlParameter(out, *effect.parameters[i], effect.reserved[i]);
  return out.str();
}

// Text as XML character data or a quoted attribute value.
std::string XmlText(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Kdenlive's effect file. From MLT's metadata alone Kdenlive 22.12 makes every number a fixed
// value (no key frames) and shows a choice as a bare number: here the numbers are animated and a
// choice is a list of its labels, in the effect's own units.
std::string Kdenlive(const Service& service, const Declaration& effect) {
  if (service.type != "filter") throw std::runtime_error("Kdenlive's effect files are filters");
  const std::string indent = "    ";
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n";
  out << "<!DOCTYPE kpartgui>\n";
  out << "<effect tag=\"" << XmlText(service.name) << "\" id=\"" << XmlText(service.name)
      << "\">\n";
  out << indent << "<name>" << kMaker << ": " << XmlText(effect.title) << "</name>\n";
  out << indent << "<description>" << XmlText(service.description) << "</description>\n";
  out << indent << "<author>" << kMaker << "</author>\n";
  for (size_t i = 0; i < effect.parameters.size(); ++i) {
    if (effect.reserved[i]) continue;
    const Parameter& parameter = *effect.parameters[i];
    const std::string label = Label(parameter);
    out << indent << "<parameter";
    std::string labels;
    switch (parameter.Kind()) {
      case ParameterKind::Real:
      case ParameterKind::Integer: {
        const int decimals =
            parameter.Kind() == ParameterKind::Real ? Decimals(parameter.Step()) : 0;
        out << " type=\"animated\" name=\"" << lumov::mlt::PropertyName(label) << "\" default=\""
            << Number(parameter.DefaultValue()) << "\" min=\"" << Number(parameter.Minimum())
            << "\" max=\"" << Number(parameter.Maximum()) << "\" decimals=\"" << decimals << "\"";
        break;
      }
      case ParameterKind::OnOff:
        out << " type=\"bool\" name=\"" << lumov::mlt::PropertyName(label) << "\" default=\""
            << (parameter.DefaultValue() != 0.0 ? 1 : 0) << "\"";
        break;
      case ParameterKind::Choice: {
        // The value is the choice's index; Kdenlive shows the labels, listed with commas.
        std::string values;
        const std::vector<std::u16string>& choices = parameter.Labels();
        for (size_t index = 0; index < choices.size(); ++index) {
          const std::string text = lumov::host::ToUtf8(choices[index]);
          if (text.find(',') != std::string::npos)
            throw std::runtime_error("\"" + text + "\" cannot be listed by Kdenlive");
          if (index > 0) {
            values += ';';
            labels += ',';
          }
          values += std::to_string(index);
          labels += XmlText(text);
        }
        out << " type=\"list\" name=\"" << lumov::mlt::PropertyName(label) << "\" default=\""
            << Number(parameter.DefaultValue()) << "\" paramlist=\"" << values << "\"";
        break;
      }
    }
    out << ">\n";
    if (parameter.Kind() == ParameterKind::Choice)
      out << indent << indent << "<paramlistdisplay>" << labels << "</paramlistdisplay>\n";
    out << indent << indent << "<name>" << XmlText(label) << "</name>\n";
    out << indent << "</parameter>\n";
  }
  out << "</effect>\n";
  return out.str();
}

// A QML string literal between `quote`s.
std::string QmlString(const std::string& text, char quote) {
  std::string literal(1, quote);
  for (const char c : text) {
    if (c == '\n') throw std::runtime_error("\"" + text + "\" cannot be written as QML");
    if (c == quote || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + quote;
}

// Shotcut's meta.qml: the filter or link in Shotcut's menu, its controls in ui.qml beside it, and
// the numbers its key frames animate.
std::string Shotcut(const Service& service, const Declaration& effect) {
  if (service.type == "producer") throw std::runtime_error("Shotcut lists no producers");
  const bool link = service.type == "link";
  const std::string indent = "    ";
  std::ostringstream out;
  out << "import QtQuick 2.0\n";
  out << "import org.shotcut.qml 1.0\n\n";
  if (link) out << "// A link, not a filter: it reads other frames of its clip.\n";
  out << "Metadata {\n";
  out << indent << "type: Metadata." << (link ? "Link" : "Filter") << "\n";
  if (link) out << indent << "isAudio: false\n";
  out << indent << "name: qsTr(" << QmlString(std::string(kMaker) + ": " + effect.title, '"')
      << ")\n";
  out << indent << "keywords: qsTr(" << QmlString(service.keywords, '\'') << ")\n";
  out << indent << "mlt_service: " << QmlString(service.name, '"') << "\n";
  out << indent << "qml: \"ui.qml\"\n";
  if (link) out << indent << "allowMultiple: false\n";
  std::vector<const Parameter*> numbers;
  for (size_t i = 0; i < effect.parameters.size(); ++i) {
    if (!effect.reserved[i] && IsNumber(*effect.parameters[i]))
      numbers.push_back(effect.parameters[i]);
  }
  if (!numbers.empty()) {
    const std::string in2 = indent + indent, in3 = in2 + indent, in4 = in3 + indent;
    out << "\n" << indent << "keyframes {\n";
    out << in2 << "allowAnimateIn: true\n";
    out << in2 << "allowAnimateOut: true\n";
    out << in2 << "simpleProperties: [";
    for (const Parameter* parameter : numbers) {
      out << (parameter == numbers.front() ? "" : ", ")
          << QmlString(lumov::mlt::PropertyName(Label(*parameter)), '\'');
    }
    out << "]\n";
    out << in2 << "parameters: [\n";
    for (const Parameter* parameter : numbers) {
      out << in3 << "Parameter {\n";
      out << in4 << "name: " << QmlString(Label(*parameter), '\'') << "\n";
      out << in4 << "property: " << QmlString(lumov::mlt::PropertyName(Label(*parameter)), '\'')
          << "\n";
      out << in4 << "isCurve: true\n";
      out << in4 << "minimum: " << Number(parameter->Minimum()) << "\n";
      out << in4 << "maximum: " << Number(parameter->Maximum()) << "\n";
      out << in3 << "}" << (parameter == numbers.back() ? "" : ",") << "\n";
    }
    out << in2 << "]\n";
    out << indent << "}\n";
  }
  out << "}\n";
  return out.str();
}

std::string Describe(const std::string& modulePath, const Service& service) {
  const Declaration effect = Declare(modulePath, service.reserved);
  if (service.format == "yaml") return Yaml(service, effect);
  if (service.format == "kdenlive") return Kdenlive(service, effect);
  if (service.format == "shotcut") return Shotcut(service, effect);
  throw std::runtime_error("unknown format " + service.format);
}

// The options after the five arguments.
void ReadOptions(int argc, char** argv, Service& service) {
  for (int i = 6; i < argc; i += 2) {
    if (i + 1 == argc) throw std::runtime_error(std::string(argv[i]) + " wants a value");
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--description") {
      service.description = value;
    } else if (option == "--keywords") {
      service.keywords = value;
    } else if (option == "--reserved") {
      service.reserved.push_back(value);
    } else {
      throw std::runtime_error("unknown option " + option);
    }
  }
  if (service.format != "shotcut" && service.description.empty())
    throw std::runtime_error("the " + service.format + " metadata wants a --description");
  if (service.format == "shotcut" && service.keywords.empty())
    throw std::runtime_error("Shotcut's metadata wants --keywords");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s yaml|kdenlive|shotcut MODULE filter|link|producer SERVICE OUTPUT "
                 "[--description TEXT] [--keywords TEXT] [--reserved LABEL]...\n",
                 argv[0]);
    return 2;
  }
  try {
    Service service;
    service.format = argv[1];
    service.type = argv[3];
    service.name = argv[4];
    ReadOptions(argc, argv, service);
    const std::string text = Describe(argv[2], service);
    std::ofstream file(argv[5], std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) throw std::runtime_error(std::string("cannot write ") + argv[5]);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
    std::remove(argv[5]);
    return 1;
  }
}
