#pragma once

#include "driver/console/terminal_features.h"
#include "driver/console/terminal_output.h"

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

// `keysFromTerminal`: the keys come from a terminal (see ChooseKeys).
// `term` is the TERM variable, nullptr when it is unset. Control sequences
// go out only to a terminal whose type is known: unset, empty and "dumb"
// get the transcript, which is UTF-8 but on a terminal: there, in an 8-bit
// locale, the bytes 0x80..0x9F of UTF-8 would be C1 controls.
ConsoleChoice ChooseConsole(bool keysFromTerminal, bool stdoutIsTerminal, const char* term);

// What standard output is, as far as the questions care.
enum class OutputKind { Terminal, RegularFile, Pipe /* or anything else */ };

// Where the keys that answer the questions come from.
enum class KeySource {
  StandardInput,
  ControllingTerminal,  // /dev/tty, when it can be opened
  None,                 // every question is answered no at once
};

// `fileOnStdin`: the file is read from standard input ("-"), so the keys
// come from the controlling terminal. A terminal's keyboard is never asked
// when the output goes into a pipe: the reader at the other end, a pager,
// may read the same keyboard, and nobody may see the question. Keys from
// a pipe or a file are read wherever the output goes.
KeySource ChooseKeys(bool stdinIsTerminal, bool fileOnStdin, OutputKind output);

// How a terminal with `features` is given the screens' colours. `noColor`
// and `colorTerm` are the NO_COLOR and COLORTERM variables, nullptr when
// unset: none where NO_COLOR is set and not empty or the terminal shows
// fewer than 8 colours; the PC's own RGB where COLORTERM says the terminal
// shows 24-bit colour ("truecolor", "24bit").
ColourMode ChooseColours(const TerminalFeatures& features, const char* noColor, const char* colorTerm);

}  // namespace quorvane
