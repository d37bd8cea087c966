#include "driver/console/backend_choice.h"

#include <string_view>

namespace quorvane {

ConsoleChoice ChooseConsole(bool stdinIsTerminal, bool stdoutIsTerminal, const char* term) {
  const bool knownTerm = term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
  ConsoleChoice choice;
  choice.output =
      stdoutIsTerminal && knownTerm ? ConsoleChoice::Output::Terminal : ConsoleChoice::Output::Transcript;
  choice.input = stdinIsTerminal ? ConsoleChoice::Input::Terminal : ConsoleChoice::Input::Stream;
  choice.guardSignals = stdinIsTerminal || stdoutIsTerminal;
  choice.localeGlyphs = stdoutIsTerminal;
  return choice;
}

ColourMode ChooseColours(const TerminalFeatures& features, const char* noColor, const char* colorTerm) {
  if ((noColor != nullptr && *noColor != '\0') || features.colours < 8) return ColourMode::None;
  const std::string_view depth = colorTerm != nullptr ? colorTerm : "";
  return depth == "truecolor" || depth == "24bit" ? ColourMode::TrueColour : ColourMode::Palette;
}

}  // namespace quorvane
