#include "cli/options.h"

#include <cstdint>
#include <cstdlib>

#include "ffmpeg/errors.h"

namespace lumov::tool {

const char* const kUsage = R"(usage: lumov [--plugins DIR] [--verbose] [--quiet] COMMAND ...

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
  lumov join PART... -o OUTPUT
                              joins the parts of a render, in order, without re-encoding
  lumov demo [DIR]            renders the built-in clip through every effect into DIR
                              (default lumov-demo/): an .mp4 per effect and overview.png

EFFECT     an effect name (Mirror, Multiple, Hotspot, HotspotMove, Reverse; any case) or the
           path of a .fex module
INPUT      a video, a still image, an image sequence (frames_%04d.png), the built-in clip
           sample:[WxH][:FRAMES][:interlaced] (default 640x360, 100 frames); a name that exists
           as a file is that file; - reads a stream from standard input (not for Reverse;
           HotspotMove needs --frames FIRST:LAST)
OUTPUT     by extension: .mp4 H.264, .mkv FFV1 lossless, .png one picture (the first frame) or
           a %d sequence numbered from 0, .y4m, or any other format FFmpeg writes; - writes a
           stream to standard output (with --format)
-p         a parameter by label (any case) or index: a number, on/off, or a choice's label or
           index; key frames as VALUE@FRAME,VALUE@FRAME,... ("X-Position=-100@0,100@99"),
           interpolated for numbers and held for choices and on/off
--fields   field order: from the decoder (auto, the default) or as given
--frames   the part of INPUT to render, frames FIRST to LAST counted from 0
--depth    32 (BGRA, the default) or 24 (BGR) bits per pixel for the plug-in
--audio    the sound: reversed with the pictures for Reverse, copied for the other effects
           (encoded where the output's format does not take it); or as given
--no-autorotate
           frames as stored, the video's rotation kept in the output; by default frames that
           the video says are turned are turned upright first
--codec    the encoder (ffmpeg -encoders lists them) instead of the extension's: libx264 for
           .mp4, ffv1 for .mkv (every frame a key frame), png for .png, rawvideo for .y4m
--crf      constant quality, for encoders that have it; default the encoder's own (libx264: 23,
           from 0 lossless to 51)
--preset   speed against size, for encoders that have presets; default the encoder's own
           (libx264: medium, from ultrafast to veryslow)
--pix-fmt  the pixel format written; default yuv420p, bgr0 for .mkv, rgb24 for .png, or the
           encoder's nearest to it
--encoder-option KEY=VALUE
           any option of the encoder (ffmpeg -h encoder=NAME lists them), e.g. g=50 for a key
           frame every 50 frames; lumov's one default of its own is rc-lookahead=20 for
           libx264 (half of medium's 40: each frame held costs megabytes at 1080p)
--part K/N only the K-th of N equal consecutive ranges of the frames (K from 1), while the
           plug-in sees the whole clip; the parts, rendered anywhere, joined with lumov join
           give the whole render. Parts hold the pictures only; a sequence's pictures keep
           their numbers in the whole
--log DIR  the plug-in writes its diagnostic log into DIR
--format   the output format by FFmpeg's name (nut, matroska, y4m, ...) instead of by extension
--max-frame-size  WxH[:BYTES] the largest input picture, and the memory one frame may take as
           decoded and as handed to the plug-in, 8 bytes a pixel (default 16384x16384:1G);
           larger pictures are refused before they are decoded
--strict   a damaged frame of the input stops the render (else it is decoded as well as it
           can be, counted and reported)
--plugins  look for modules in DIR only (else LUMOV_PLUGIN_PATH, else beside the tool)
--quiet    no progress line and no messages besides errors
--verbose  more messages, FFmpeg's own included

exit status: 0 done, 2 wrong usage, 1 failure
)";

namespace {

bool TakesValue(const std::string& name) {
  return name == "-i" || name == "--input" || name == "-o" || name == "--output" || name == "-p" ||
         name == "--parameter" || name == "--fields" || name == "--frames" || name == "--depth" ||
         name == "--audio" || name == "--log" || name == "--plugins" || name == "--format" ||
         name == "--max-frame-size" || name == "--codec" || name == "--crf" || name == "--preset" ||
         name == "--pix-fmt" || name == "--encoder-option" || name == "--part";
}

bool ParseFrame(const std::string& text, int64_t* frame) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *frame = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

void ParseFrames(const std::string& text, Options& options) {
  const auto bad = [&]() {
    return UsageError("--frames " + text + ": expected FIRST:LAST, FIRST:, :LAST or one frame");
  };
  const size_t colon = text.find(':');
  int64_t value = 0;
  // Given again, the option replaces the earlier range rather than merging with it.
  options.first.reset();
  options.last.reset();
  if (colon == std::string::npos) {
    if (!ParseFrame(text, &value)) throw bad();
    options.first = options.last = value;
    return;
  }
  const std::string first = text.substr(0, colon);
  const std::string last = text.substr(colon + 1);
  if (first.empty() && last.empty()) throw bad();
  if (!first.empty()) {
    if (!ParseFrame(first, &value)) throw bad();
    options.first = value;
  }
  if (!last.empty()) {
    if (!ParseFrame(last, &value)) throw bad();
    options.last = value;
  }
  if (options.first && options.last && *options.first > *options.last)
    throw UsageError("--frames " + text + ": FIRST comes after LAST");
}

// WIDTHxHEIGHT[:BYTES], the bytes with an optional K, M or G (binary multiples).
void ParseFrameLimit(const std::string& text, Options& options) {
  const auto bad = [&]() {
    return UsageError("--max-frame-size " + text + ": expected WIDTHxHEIGHT or WIDTHxHEIGHT:BYTES");
  };
  const size_t x = text.find('x');
  const size_t colon = text.find(':');
  if (x == std::string::npos) throw bad();
  int64_t width = 0;
  int64_t height = 0;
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
      const size_t unit = std::string("KMG").find(bytes.back());
      if (unit != std::string::npos) {
        shift = 10 * int(unit + 1);
        bytes.pop_back();
      }
    }
    int64_t value = 0;
    if (!ParseFrame(bytes, &value) || value < 1 || value > (INT64_MAX >> 30)) throw bad();
    limit.bytes = value << shift;
  }
  options.frameLimit = limit;
}

void SetValue(const std::string& name, const std::string& value, Options& options) {
  if (name == "-i" || name == "--input") {
    options.input = value;
  } else if (name == "-o" || name == "--output") {
    options.output = value;
  } else if (name == "-p" || name == "--parameter") {
    options.parameters.push_back(value);
  } else if (name == "--fields") {
    if (value == "auto") {
      options.fields = FieldsMode::Auto;
    } else if (value == "progressive") {
      options.fields = FieldsMode::Progressive;
    } else if (value == "tff") {
      options.fields = FieldsMode::TopFieldFirst;
    } else if (value == "bff") {
      options.fields = FieldsMode::BottomFieldFirst;
    } else {
      throw UsageError("--fields " + value + ": expected auto, progressive, tff or bff");
    }
  } else if (name == "--frames") {
    ParseFrames(value, options);
  } else if (name == "--depth") {
    if (value != "24" && value != "32")
      throw UsageError("--depth " + value + ": expected 24 or 32");
    options.depth = std::atoi(value.c_str());
  } else if (name == "--audio") {
    if (value == "copy") {
      options.audio = AudioMode::Copy;
    } else if (value == "reverse") {
      options.audio = AudioMode::Reverse;
    } else if (value == "none") {
      options.audio = AudioMode::None;
    } else {
      throw UsageError("--audio " + value + ": expected copy, reverse or none");
    }
  } else if (name == "--log") {
    if (value.empty()) throw UsageError("--log needs a directory");
    options.logDirectory = value;
  } else if (name == "--plugins") {
    options.plugins = value;
  } else if (name == "--format") {
    if (value.empty()) throw UsageError("--format needs a format name (ffmpeg -muxers lists them)");
    options.format = value;
  } else if (name == "--max-frame-size") {
    ParseFrameLimit(value, options);
  } else if (name == "--codec" || name == "--preset" || name == "--pix-fmt") {
    if (value.empty()) throw UsageError(name + " needs a name");
    if (name == "--codec") {
      options.encoder.codec = value;
    } else if (name == "--preset") {
      options.encoder.preset = value;
    } else {
      options.encoder.pixelFormat = value;
    }
  } else if (name == "--part") {
    const size_t slash = value.find('/');
    int64_t index = 0;
    int64_t count = 0;
    if (slash == std::string::npos || !ParseFrame(value.substr(0, slash), &index) ||
        !ParseFrame(value.substr(slash + 1), &count))
      throw UsageError("--part " + value + ": expected K/N, such as 2/8");
    if (count < 1 || index < 1 || index > count)
      throw UsageError("--part " + value + ": K must be from 1 to N");
    options.partIndex = index;
    options.partCount = count;
  } else if (name == "--crf") {
    char* end = nullptr;
    const double crf = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(crf >= 0.0 && crf <= 100.0))
      throw UsageError("--crf " + value + ": expected a number, such as 23");
    options.encoder.crf = value;
  } else if (name == "--encoder-option") {
    const size_t equals = value.find('=');
    if (equals == 0 || equals == std::string::npos)
      throw UsageError("--encoder-option " + value + ": expected KEY=VALUE");
    options.encoder.options.emplace_back(value.substr(0, equals), value.substr(equals + 1));
  }
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv) {
  Options options;
  std::vector<std::string> positional;
  std::vector<std::string> renderOnly;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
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
    if (name == "-h" || name == "--help") {
      options.command = Command::Help;
      return options;
    }
    if (name == "--version") {
      options.command = Command::Version;
      return options;
    }
    if (name == "-q" || name == "--quiet") {
      options.quiet = true;
    } else if (name == "-v" || name == "--verbose") {
      options.verbose = true;
    } else if (name == "--no-autorotate") {
      options.autorotate = false;
    } else if (name == "--strict") {
      options.strict = true;
      renderOnly.push_back(name);
    } else if (TakesValue(name)) {
      if (!value) {
        if (i + 1 >= argc) throw UsageError(name + " needs a value");
        value = argv[++i];
      }
      SetValue(name, *value, options);
      if (name != "--plugins") renderOnly.push_back(name);
    } else {
      throw UsageError("unknown option " + name + " (lumov --help lists them)");
    }
  }

  if (positional.empty()) return options;
  const std::string command = positional[0];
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
    expected = positional.size();
  } else if (command == "demo") {
    options.command = Command::Demo;
    if (positional.size() >= 2) options.demoDirectory = positional[1];
    expected = 2;
  } else if (command == "help") {
    options.command = Command::Help;
    return options;
  } else {
    throw UsageError("unknown command \"" + command +
                     "\" (commands: list, info, render, join, demo)");
  }
  if (positional.size() > expected)
    throw UsageError("unexpected argument \"" + positional[expected] + "\"");
  if (options.command == Command::Join) {
    std::erase_if(renderOnly,
                  [](const std::string& name) { return name == "-o" || name == "--output"; });
    if (options.output.empty()) throw UsageError("join needs an output: -o OUTPUT");
  }
  if (options.command != Command::Render && !renderOnly.empty())
    throw UsageError(renderOnly.front() + " belongs to lumov render");
  if (options.command == Command::Render) {
    if (options.input.empty()) throw UsageError("render needs an input: -i INPUT");
    if (options.output.empty()) throw UsageError("render needs an output: -o OUTPUT");
  }
  return options;
}

}  // namespace lumov::tool
