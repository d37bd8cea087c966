#pragma once

namespace quorvane {

// What the console is realised with, from what the process was started on.
struct ConsoleChoice {
  enum class Output { Terminal, Transcript };
  enum class Input { Terminal, Stream };
  Output output = Output::Transcript;
  Input input = Input::Stream;
  // Take over the stop and end signals, to put the terminal back.
  bool guardSignals = false;
  // Glyphs in the locale's character set, as a terminal reads them; a pipe
  // or a file gets UTF-8.
  bool localeGlyphs = false;
  friend bool operator==(const ConsoleChoice&, const ConsoleChoice&) = default;
};

// `term` is the TERM variable, nullptr when it is unset. Control sequences
// go out only to a terminal whose type is known: unset, empty and "dumb"
// get the transcript, which is UTF-8 but on a terminal: there, in an 8-bit
// locale, the bytes 0x80..0x9F of UTF-8 would be C1 controls.
ConsoleChoice ChooseConsole(bool stdinIsTerminal, bool stdoutIsTerminal, const char* term);

}  // namespace quorvane
