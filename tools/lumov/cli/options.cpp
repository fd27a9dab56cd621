/*
 * Turns the lumov command line into Options and writes the usage text, both from one table of
 * option specs. ParseOptions walks the arguments once, sending plain words to a positional list
 * and each option, found by FindOption, to its set function. That function fills Options or throws
 * UsageError, and options may come before or after the command word. Only after the walk does
 * ParseOptions read the command from the positional words, count them, and refuse render-only
 * options given to other commands. UsageText joins the fixed head, the terms, every labelled
 * option formatted by Describe, and the tail.
 */
#include "cli/options.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "ffmpeg/errors.h"

namespace lumov::tool {
namespace {

// One option of the command line: how it is written, what it sets, and its lines in the usage.
struct OptionSpec {
  std::string_view shortName;  // "-p"; empty when there is none
  std::string_view longName;   // "--parameter"
  // When set, the value is the text after '=' in a --long=value argument, or else the next
  // argument, whatever it starts with.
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

// The fixed start of the usage; UsageText appends the terms, the labelled options and kUsageTail
// after it, in that order.
constexpr char kUsageHead[] = R"(usage: lumov [--plugins DIR] [--verbose] [--quiet] COMMAND ...

commands:
  lumov list                  the plug-in modules found: effect, display name, category,
                              class GUID, version, file
  lumov info EFFECT           the effect's parameters as its module declares them
  lumov render EFFECT -i INPUT -o OUTPUT [-p NAME=VALUE]... [--fields auto|progressive|tff|bff]
               [--frames FIRST:LAST] [--depth 24|32] [--audio copy|reverse|none]
               [--no-autorotate] [--log DIR] [--format FMT] [--max-frame-size WxH[:BYTES]]
               [--strict] [--codec NAME] [--crf N] [--preset NAME] [--pix-fmt NAME]
               [--encoder-option KEY=VALUE]... [--part K/N]
                              renders INPUT through the effect into OUTPUT
  lumov join PART... -o OUTPUT [-i INPUT]
                              joins the parts of a render, in order, without re-encoding,
                              with what the whole render keeps of the input besides the
                              pictures (-i: where the input is, if not where it was)
  lumov demo [DIR]            renders the built-in clip through every effect into DIR
                              (default lumov-demo/): an .mp4 per effect and overview.png

)";

// These statuses are the ones main returns: 2 for a UsageError and 1 for any other exception.
constexpr char kUsageTail[] = "\nexit status: 0 done, 2 wrong usage, 1 failure\n";

// The first column of the usage's descriptions: a label and at least one space.
constexpr size_t kLabelColumn = 11;

// The words of the usage that are not options, described the way options are.
struct Term {
  std::string_view label;
  std::string_view help;
};

// Described before the options; every label here is shorter than the first column, so each
// description starts on its label's line.
constexpr Term kTerms[] = {
    {"EFFECT",
     "an effect name (Mirror, Multiple, Hotspot, HotspotMove, Reverse; any case) or the\n"
     "path of a .fex module"},
    {"INPUT",
     "a video, a still image, an image sequence (frames_%04d.png), the built-in clip\n"
     "sample:[WxH][:FRAMES][:interlaced] (default 640x360, 100 frames); a name that exists\n"
     "as a file is that file; - reads a stream from standard input (not for Reverse;\n"
     "HotspotMove needs --frames FIRST:LAST)"},
    {"OUTPUT",
     "by extension: .mp4 H.264, .mkv FFV1 lossless, .png one picture (the first frame) or\n"
     "a %d sequence numbered from 0, .y4m, or any other format FFmpeg writes but those\n"
     "that write files of their own (segment, hls, tee); - writes a stream to standard\n"
     "output (with --format); --format null writes nothing. Every picture keeps its\n"
     "input frame's time; formats of one frame rate (y4m, avi) repeat or drop pictures"},
};

// Accepts only 1 to 12 decimal digits, so no sign, space or negative number gets through. At most
// 999999999999 reaches strtoll, which fits int64_t without overflow. Leading zeros are allowed,
// "007" giving 7. The same check also parses sizes and part numbers.
bool ParseFrame(const std::string& text, int64_t* frame) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *frame = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

void ParseFrames(const std::string& text, RenderJob& job) {
  const auto bad = [&]() {
    return UsageError("--frames " + text + ": expected FIRST:LAST, FIRST:, :LAST or one frame");
  };
  // Only the first colon splits, so "1:2:3" leaves "2:3" as LAST, and that is refused.
  const size_t colon = text.find(':');
  int64_t value = 0;
  // Given again, the option replaces the earlier range rather than merging with it.
  job.first.reset();
  job.last.reset();
  // A single frame, "5", sets FIRST and LAST both to 5.
  if (colon == std::string::npos) {
    if (!ParseFrame(text, &value)) throw bad();
    job.first = job.last = value;
    return;
  }
  const std::string first = text.substr(0, colon);
  const std::string last = text.substr(colon + 1);
  // ":" alone names no frame; "10:" sets only FIRST and ":20" only LAST, leaving the other end
  // open.
  if (first.empty() && last.empty()) throw bad();
  if (!first.empty()) {
    if (!ParseFrame(first, &value)) throw bad();
    job.first = value;
  }
  if (!last.empty()) {
    if (!ParseFrame(last, &value)) throw bad();
    job.last = value;
  }
  // Checked only when both ends are given; equal ends, such as "7:7", render one frame.
  if (job.first && job.last && *job.first > *job.last)
    throw UsageError("--frames " + text + ": FIRST comes after LAST");
}

// WIDTHxHEIGHT[:BYTES], the bytes with an optional K, M or G (binary multiples).
void ParseFrameLimit(const std::string& text, RenderJob& job) {
  const auto bad = [&]() {
    return UsageError("--max-frame-size " + text + ": expected WIDTHxHEIGHT or WIDTHxHEIGHT:BYTES");
  };
  // The first 'x' and the first ':' are taken; a colon before the x stays inside the width, which
  // ParseFrame refuses.
  const size_t x = text.find('x');
  const size_t colon = text.find(':');
  if (x == std::string::npos) throw bad();
  int64_t width = 0;
  int64_t height = 0;
  // Without a colon the height runs to the end; with one it stops before the colon. For example,
  // "1920x1080:512M" has x at 4 and the colon at 9, so the height is the 4 characters "1080".
  // Widths and heights beyond int range are refused before the narrowing casts below.
  if (!ParseFrame(text.substr(0, x), &width) ||
      !ParseFrame(text.substr(x + 1, colon == std::string::npos ? colon : colon - x - 1),
                  &height) ||
      width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
    throw bad();
  }
  FrameLimit limit;
  limit.width = int(width);
  limit.height = int(height);
  if (colon != std::string::npos) {
    std::string bytes = text.substr(colon + 1);
    int shift = 0;
    if (!bytes.empty()) {
      // A trailing K, M or G is found at index 0, 1 or 2, giving a shift of 10, 20 or 30 bits;
      // "512M" becomes 512 << 20.
      const size_t unit = std::string("KMG").find(bytes.back());
      if (unit != std::string::npos) {
        shift = 10 * int(unit + 1);
        bytes.pop_back();
      }
    }
    int64_t value = 0;
    // Digits must remain after the unit, so a bare ":" or ":K" is refused; the cap of INT64_MAX >>
    // 30 keeps even a G shift from overflowing.
    if (!ParseFrame(bytes, &value) || value < 1 || value > (INT64_MAX >> 30)) throw bad();
    limit.bytes = value << shift;
  }
  // Replaces any earlier limit; without a colon, bytes stays as FrameLimit sets it by default.
  job.inputSettings.limit = limit;
}

// A value that must be one of a few words: the setting of the word given.
template <typename T, size_t N>
T Choose(const std::string& name, const std::string& value,
         const std::pair<std::string_view, T> (&choices)[N], const char* expected) {
  // An exact, case-sensitive comparison where the first match wins; N is deduced from the array,
  // so the choice lists need no count.
  for (const auto& [word, setting] : choices) {
    if (value == word) return setting;
  }
  throw UsageError(name + " " + value + ": expected " + expected);
}

void SetFields(const std::string& name, const std::string& value, Options& options) {
  static constexpr std::pair<std::string_view, FieldsMode> kChoices[] = {
      {"auto", FieldsMode::Auto},
      {"progressive", FieldsMode::Progressive},
      {"tff", FieldsMode::TopFieldFirst},
      {"bff", FieldsMode::BottomFieldFirst}};
  options.render.fields = Choose(name, value, kChoices, "auto, progressive, tff or bff");
}

void SetAudio(const std::string& name, const std::string& value, Options& options) {
  static constexpr std::pair<std::string_view, AudioMode> kChoices[] = {
      {"copy", AudioMode::Copy}, {"reverse", AudioMode::Reverse}, {"none", AudioMode::None}};
  options.render.audio = Choose(name, value, kChoices, "copy, reverse or none");
}

// Only the exact texts 24 and 32 pass, so "024" is refused and atoi can only give 24 or 32.
void SetDepth(const std::string&, const std::string& value, Options& options) {
  if (value != "24" && value != "32") throw UsageError("--depth " + value + ": expected 24 or 32");
  options.render.depth = std::atoi(value.c_str());
}

// --codec, --preset and --pix-fmt.
std::string EncoderName(const std::string& name, const std::string& value) {
  // Only an empty value is refused here, as in "--codec="; whether the name exists is not checked
  // by this parser.
  if (value.empty()) throw UsageError(name + " needs a name");
  return value;
}

void SetPart(const std::string&, const std::string& value, Options& options) {
  // K and N both go through ParseFrame, so "2/8" gives part 2 of 8, while "-1/8" or "2/" fail as
  // syntax.
  const size_t slash = value.find('/');
  int64_t index = 0;
  int64_t count = 0;
  if (slash == std::string::npos || !ParseFrame(value.substr(0, slash), &index) ||
      !ParseFrame(value.substr(slash + 1), &count))
    throw UsageError("--part " + value + ": expected K/N, such as 2/8");
  // K counts from 1: "0/8" and "9/8" are refused, and so is an N of 0.
  if (count < 1 || index < 1 || index > count)
    throw UsageError("--part " + value + ": K must be from 1 to N");
  options.render.partIndex = index;
  options.render.partCount = count;
}

void SetCrf(const std::string&, const std::string& value, Options& options) {
  char* end = nullptr;
  const double crf = std::strtod(value.c_str(), &end);
  // The *end test refuses trailing text such as "23x". The negated range test also refuses NaN,
  // since every comparison with it is false, and infinities.
  if (value.empty() || *end != '\0' || !(crf >= 0.0 && crf <= 100.0))
    throw UsageError("--crf " + value + ": expected a number, such as 23");
  // The text is stored as given, not the parsed number, so "23.5" reaches the encoder as written.
  options.render.encoder.crf = value;
}

void SetEncoderOption(const std::string&, const std::string& value, Options& options) {
  const size_t equals = value.find('=');
  // Splits at the first '=', so the value may hold more: "a=b=c" gives key a and value b=c. An
  // empty key is refused; an empty value is not.
  if (equals == 0 || equals == std::string::npos)
    throw UsageError("--encoder-option " + value + ": expected KEY=VALUE");
  // Appended, so repeated options accumulate in the order given.
  options.render.encoder.options.emplace_back(value.substr(0, equals), value.substr(equals + 1));
}

using Name = const std::string&;
using Value = const std::string&;

// Every option, in the order the usage describes them.
// clang-format off
const std::vector<OptionSpec> kOptionTable = {
    {"-h", "--help", false, false, [](Name, Value, Options& o) { o.command = Command::Help; }},
    {"", "--version", false, false, [](Name, Value, Options& o) { o.command = Command::Version; }},
    {"-i", "--input", true, true, [](Name, Value v, Options& o) { o.render.input = v; }},
    {"-o", "--output", true, true, [](Name, Value v, Options& o) { o.render.output = v; }},
    {"-p", "--parameter", true, true,
     [](Name, Value v, Options& o) { o.render.parameters.push_back(v); }, "-p",
     "a parameter by label (any case) or index: a number, on/off, or a choice's label or\n"
     "index; key frames as VALUE@FRAME,VALUE@FRAME,... (\"X-Position=-100@0,100@99\"),\n"
     "interpolated for numbers and held for choices and on/off"},
    {"", "--fields", true, true, SetFields, "--fields",
     "field order: from the decoder (auto, the default) or as given"},
    {"", "--frames", true, true, [](Name, Value v, Options& o) { ParseFrames(v, o.render); },
     "--frames", "the part of INPUT to render, frames FIRST to LAST counted from 0"},
    {"", "--depth", true, true, SetDepth, "--depth",
     "32 (BGRA, the default) or 24 (BGR) bits per pixel for the plug-in"},
    {"", "--audio", true, true, SetAudio, "--audio",
     "the sound: reversed with the pictures for Reverse, copied for the other effects\n"
     "(encoded where the output's format does not take it); or as given"},
    {"", "--no-autorotate", false, false,
     [](Name, Value, Options& o) { o.render.autorotate = false; }, "--no-autorotate",
     "frames as stored, the video's rotation kept in the output; by default frames that\n"
     "the video says are turned are turned upright first"},
    {"", "--codec", true, true,
     [](Name n, Value v, Options& o) { o.render.encoder.codec = EncoderName(n, v); }, "--codec",
     "the encoder (ffmpeg -encoders lists them) instead of the extension's: libx264 for\n"
     ".mp4, ffv1 for .mkv (every frame a key frame), png for .png, rawvideo for .y4m"},
    {"", "--crf", true, true, SetCrf, "--crf",
     "constant quality, for encoders that have it; default the encoder's own (libx264: 23,\n"
     "from 0 lossless to 51)"},
    {"", "--preset", true, true,
     [](Name n, Value v, Options& o) { o.render.encoder.preset = EncoderName(n, v); }, "--preset",
     "speed against size, for encoders that have presets; default the encoder's own\n"
     "(libx264: medium, from ultrafast to veryslow)"},
    {"", "--pix-fmt", true, true,
     [](Name n, Value v, Options& o) { o.render.encoder.pixelFormat = EncoderName(n, v); },
     "--pix-fmt",
     "the pixel format written; default yuv420p, bgr0 for .mkv, rgb24 for .png, or the\n"
     "encoder's nearest to it"},
    {"", "--encoder-option", true, true, SetEncoderOption, "--encoder-option KEY=VALUE",
     "any option of the encoder (ffmpeg -h encoder=NAME lists them), e.g. g=50 for a key\n"
     "frame every 50 frames; lumov's one default of its own is rc-lookahead=20 for\n"
     "libx264 (half of medium's 40: each frame held costs megabytes at 1080p). The\n"
     "timing lumov sets (time_base) and values outside an option's range are refused"},
    {"", "--part", true, true, SetPart, "--part K/N",
     "only the K-th of N equal consecutive ranges of the frames (K from 1), while the\n"
     "plug-in sees the whole clip; the parts, rendered anywhere, joined with lumov join\n"
     "give the whole render, the input's sound, subtitles, chapters and tags taken\n"
     "from INPUT by the join. Parts hold the pictures and what identifies their render;\n"
     "a sequence's pictures keep their numbers in the whole"},
    {"", "--log", true, true,
     [](Name, Value v, Options& o) {
       // An empty directory, as from "--log=", is refused rather than stored.
       if (v.empty()) throw UsageError("--log needs a directory");
       o.render.logDirectory = v;
     },
     "--log DIR", "the plug-in writes its diagnostic log into DIR"},
    {"", "--format", true, true,
     [](Name, Value v, Options& o) {
       if (v.empty()) throw UsageError("--format needs a format name (ffmpeg -muxers lists them)");
       o.render.format = v;
     },
     "--format",
     "the output format by FFmpeg's name (nut, matroska, y4m, ...) instead of by extension"},
    {"", "--max-frame-size", true, true,
     [](Name, Value v, Options& o) { ParseFrameLimit(v, o.render); }, "--max-frame-size",
     "WxH[:BYTES] the largest input picture, and the memory one frame may take as\n"
     "decoded and as handed to the plug-in, 8 bytes a pixel (default 16384x16384:1G);\n"
     "larger pictures are refused before they are decoded",
     true},
    {"", "--strict", false, true,
     [](Name, Value, Options& o) { o.render.inputSettings.strict = true; }, "--strict",
     "a damaged frame of the input stops the render (else it is decoded as well as it\n"
     "can be, counted and reported)"},
    {"", "--plugins", true, false, [](Name, Value v, Options& o) { o.plugins = v; }, "--plugins",
     "look for modules in DIR only (else LUMOV_PLUGIN_PATH, else beside the tool)"},
    {"-q", "--quiet", false, false,
     [](Name, Value, Options& o) { o.quiet = o.render.quiet = true; }, "--quiet",
     "no progress line and no messages besides errors"},
    {"-v", "--verbose", false, false,
     [](Name, Value, Options& o) { o.verbose = o.render.verbose = true; }, "--verbose",
     "more messages, FFmpeg's own included"},
};
// clang-format on

const OptionSpec* FindOption(const std::string& name) {
  // A linear search over the table; an option without a short name can only be found by its long
  // name.
  for (const OptionSpec& option : kOptionTable) {
    if (name == option.longName || (!option.shortName.empty() && name == option.shortName))
      return &option;
  }
  return nullptr;
}

// A label in the first column and its description beside it, the description's further lines
// under its first.
void Describe(std::string_view label, std::string_view help, bool besideWideLabel,
              std::string& text) {
  // Labels narrower than kLabelColumn are padded to it: "--log DIR", 9 characters, gets 2 spaces.
  // A wider label such as "--no-autorotate" moves its description to the next line at the column.
  // The exception is besideWideLabel, set for --max-frame-size, which keeps the description on the
  // same line after two spaces.
  const std::string indent(kLabelColumn, ' ');
  text += label;
  if (label.size() < kLabelColumn) {
    text.append(kLabelColumn - label.size(), ' ');
  } else if (besideWideLabel) {
    text += "  ";
  } else {
    text += "\n" + indent;
  }
  // Each newline of the help is followed by the indent, so the continuation lines align under the
  // first.
  for (const char c : help) {
    text += c;
    if (c == '\n') text += indent;
  }
  text += '\n';
}

}  // namespace

// Options with an empty label, here help, version, input and output, get no line of their own.
std::string UsageText() {
  std::string text = kUsageHead;
  for (const Term& term : kTerms) Describe(term.label, term.help, false, text);
  for (const OptionSpec& option : kOptionTable) {
    if (!option.label.empty())
      Describe(option.label, option.help, option.helpBesideWideLabel, text);
  }
  return text + kUsageTail;
}

Options ParseOptions(int argc, const char* const* argv) {
  Options options;
  std::vector<std::string> positional;
  std::vector<std::string> renderOnly;
  bool optionsEnded = false;
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // A lone "-" is too short to be an option and stays a positional word; after "--", every
    // argument is positional.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    if (const size_t equals = argument.find('=');
        argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const OptionSpec* option = FindOption(name);
    if (option == nullptr)
      throw UsageError("unknown option " + name + " (lumov --help lists them)");
    // A missing inline value takes the next argument even if it starts with '-', so "-i -" reads
    // standard input.
    if (option->takesValue && !value) {
      if (i + 1 >= argc) throw UsageError(name + " needs a value");
      value = argv[++i];
    }
    option->set(name, option->takesValue ? *value : std::string(), options);
    // Help and the version are all that is done, whatever else the line holds.
    if (option->longName == "--help" || option->longName == "--version") return options;
    // Recorded rather than refused now, because the command word may come later on the line.
    if (option->renderOnly) renderOnly.push_back(name);
  }

  // With no positional word, the command stays as the options or Options' defaults set it.
  if (positional.empty()) return options;
  const std::string command = positional[0];
  // The most positional words the command takes, itself included; any more are refused below.
  size_t expected = 1;
  if (command == "list") {
    options.command = Command::List;
  } else if (command == "info" || command == "render") {
    options.command = command == "info" ? Command::Info : Command::Render;
    if (positional.size() < 2)
      throw UsageError(command + " needs an EFFECT (lumov list shows them)");
    options.effect = positional[1];
    expected = 2;
  } else if (command == "join") {
    options.command = Command::Join;
    options.parts.assign(positional.begin() + 1, positional.end());
    if (options.parts.empty())
      throw UsageError("join needs the parts: lumov join PART... -o OUTPUT");
    // join takes every remaining word as a part, so no word is ever extra.
    expected = positional.size();
  } else if (command == "demo") {
    options.command = Command::Demo;
    if (positional.size() >= 2) options.demoDirectory = positional[1];
    expected = 2;
  } else if (command == "help") {
    // Returns before the count and render-only checks, so "lumov help -i x" just prints the usage.
    options.command = Command::Help;
    return options;
  } else {
    throw UsageError("unknown command \"" + command +
                     "\" (commands: list, info, render, join, demo)");
  }
  if (positional.size() > expected)
    throw UsageError("unexpected argument \"" + positional[expected] + "\"");
  if (options.command == Command::Join) {
    // join uses -o and -i itself, so only these are dropped from the list; any other render option
    // still belongs to render alone.
    std::erase_if(renderOnly, [](const std::string& name) {
      return name == "-o" || name == "--output" || name == "-i" || name == "--input";
    });
    if (options.render.output.empty()) throw UsageError("join needs an output: -o OUTPUT");
  }
  // Reports the first render-only option, in the order given.
  if (options.command != Command::Render && !renderOnly.empty())
    throw UsageError(renderOnly.front() + " belongs to lumov render");
  if (options.command == Command::Render) {
    if (options.render.input.empty()) throw UsageError("render needs an input: -i INPUT");
    if (options.render.output.empty()) throw UsageError("render needs an output: -o OUTPUT");
  }
  return options;
}

}  // namespace lumov::tool
