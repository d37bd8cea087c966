/*
 * Decides how the console, the keys and the colours are to work from facts passed in as arguments,
 * touching no stream or environment variable itself.
 */
#include "driver/console/backend_choice.h"

#include <string_view>

namespace quorvane {

ConsoleChoice ChooseConsole(bool keysFromTerminal, bool stdoutIsTerminal, const char* term) {
  // The null test must come first, as the later ones read through the pointer.
  const bool knownTerm = term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
  ConsoleChoice choice;
  choice.output =
      stdoutIsTerminal && knownTerm ? ConsoleChoice::Output::Terminal : ConsoleChoice::Output::Transcript;
  choice.input = keysFromTerminal ? ConsoleChoice::Input::Terminal : ConsoleChoice::Input::Stream;
  choice.guardSignals = keysFromTerminal || stdoutIsTerminal;
  choice.localeGlyphs = stdoutIsTerminal;
  return choice;
}

KeySource ChooseKeys(bool stdinIsTerminal, bool fileOnStdin, OutputKind output) {
  const bool fromTerminal = fileOnStdin || stdinIsTerminal;
  // Tested before the source is picked, so \"-\" into a pipe gives None, while a piped stdin still
  // gives StandardInput.
  if (fromTerminal && output == OutputKind::Pipe) return KeySource::None;
  return fileOnStdin ? KeySource::ControllingTerminal : KeySource::StandardInput;
}

ColourMode ChooseColours(const TerminalFeatures& features, const char* noColor, const char* colorTerm) {
  if ((noColor != nullptr && *noColor != '\0') || features.colours < 8) return ColourMode::None;
  const std::string_view depth = colorTerm != nullptr ? colorTerm : "";
  return depth == "truecolor" || depth == "24bit" ? ColourMode::TrueColour : ColourMode::Palette;
}

}  // namespace quorvane
