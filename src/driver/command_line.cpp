/*
 * Turns the program's arguments into one record saying what to do and with which files, and prints
 * the usage and help screens. Parsing settles the lone options first, then the leading mode
 * option, and hands what remains to a helper that reads an optional \"-e\" and the names. Nothing
 * is opened or checked here: a bad combination is reported through the action in the result. The
 * screens go out through the console functions, and share their first line with the version text.
 */
#include "driver/command_line.h"

#include <algorithm>
#include <iterator>
#include <span>

#ifndef QUORVANE_VERSION
// Must be a string literal, since it is joined to the name at compile time: the default gives
// \"Quorvane 0.0.0\".
#define QUORVANE_VERSION "0.0.0"
#endif

namespace quorvane {
namespace {

constexpr std::string_view ExtendedOption = "-e";
constexpr std::string_view JsonOption = "--json";
constexpr std::string_view WordsOption = "--words";
constexpr std::string_view HelpOptions[] = {"--help", "-h"};
constexpr std::string_view VersionOption = "--version";
constexpr std::string_view VersionLineText = "Quorvane " QUORVANE_VERSION;

// The file's arguments: its name alone, or "-e", the name and anything.
CommandLine ParseFileArguments(std::span<const std::string> args) {
  CommandLine cl;
  cl.action = CommandLine::Action::Analyse;
  // A lone argument is a name whatever it looks like, so \"-e\" by itself means a file called
  // \"-e\".
  if (args.size() == 1) {
    cl.fileName = args[0];
    return cl;
  }
  // Two names without an option end here: \"a.txt b.txt\" is a wrong option, not two files.
  if (args[0] != ExtendedOption) {
    cl.action = CommandLine::Action::WrongOption;
    return cl;
  }
  cl.extendedCharset = true;
  // Arguments after the name are ignored: \"-e a.txt b.txt\" analyses a.txt alone.
  cl.fileName = args[1];
  return cl;
}

// A JSON run's arguments: "-e" first, if more follow, and the names.
CommandLine ParseJsonArguments(std::span<const std::string> args) {
  CommandLine cl;
  cl.action = CommandLine::Action::Analyse;
  cl.json = true;
  // At least one argument must remain as a name. \"-e a b\" yields the names a and b with the
  // extended set, while \"-e\" alone is taken as a name.
  if (args.size() >= 2 && args[0] == ExtendedOption) {
    cl.extendedCharset = true;
    args = args.subspan(1);
  }
  cl.fileNames.assign(args.begin(), args.end());
  // front() needs a name to exist: the caller passes at least one argument, and the step above
  // removes one only when another follows.
  cl.fileName = cl.fileNames.front();
  return cl;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  // The default action is Usage, so an empty command line shows the usage screen.
  if (args.empty()) return cl;
  // These options count only when alone: \"--help a.txt\" falls through to the file arguments and
  // becomes a wrong option.
  if (args.size() == 1) {
    if (std::ranges::find(HelpOptions, args[0]) != std::end(HelpOptions)) {
      cl.action = CommandLine::Action::Help;
      return cl;
    }
    if (args[0] == VersionOption) {
      cl.action = CommandLine::Action::Version;
      return cl;
    }
  }
  // The size test lets a lone \"--json\" through to the last branch, where it is a file name;
  // \"--words\" below works the same way.
  if (args.size() >= 2 && args[0] == JsonOption) return ParseJsonArguments(std::span(args).subspan(1));
  if (args.size() >= 2 && args[0] == WordsOption) {
    cl = ParseFileArguments(std::span(args).subspan(1));
    // Set after the call, because the assignment replaces the whole record.
    cl.words = true;
  } else {
    cl = ParseFileArguments(args);
  }
  // The helper for file arguments fills only fileName, so the list is made here; after a wrong
  // option it stays empty.
  if (cl.action == CommandLine::Action::Analyse) cl.fileNames = {cl.fileName};
  return cl;
}

// What --help shows after the version line. At most 72 columns: no line
// wraps on the screen, nor in the man page, which quotes it indented.
constexpr std::string_view HelpLines[] = {
    "Usage: quorvane [-e] FILE",
    "       quorvane --json [-e] FILE...",
    "       quorvane --words [-e] FILE",
    "       quorvane --help | -h | --version",
    "",
    "Reads FILE as raw bytes and reports its size, letters, digits, words,",
    "different words and sentences, its longest word and its ten most",
    "frequent words, and on request a chart of the letters A to Z.",
    "FILE - is standard input, read to its end (a file named - is ./-).",
    "",
    "Options:",
    "  -e          count the bytes 128..254 as letters too, for texts in",
    "              an 8-bit encoding (Latin-1, code page 437); only as",
    "              the first argument, or the first after --json or",
    "              --words",
    "  --json      write every figure, the exact count of each letter",
    "              among them, as one JSON object a line on standard",
    "              output, one for each FILE; ask nothing; only as the",
    "              first argument",
    "  --words     write every different word, most frequent first, as",
    "              its count, a tab and the word; ask nothing; only as",
    "              the first argument",
    "  -h, --help  show this help and end",
    "  --version   show the version and end",
    "",
    "Questions, each answered by one key: Y, y or Enter is yes, any other no.",
    "  \"Do you wish to continue (Y/N) ?\"",
    "      when FILE does not look like text;",
    "  \"Do you wish to see the character comparison (Y/N) ?\"",
    "      after the reports.",
    "When standard input is not a terminal, each key is its next byte, and",
    "its end answers no. To answer no to every question:",
    "  quorvane FILE </dev/null",
    "With FILE -, the keys come from the terminal (/dev/tty; with none,",
    "every answer is no). When standard output is a pipe, the terminal is",
    "not asked and every answer is no, but keys from a pipe or a file are",
    "still read: with the letter chart,",
    "  printf y | quorvane FILE | less",
    "",
    "Exit status: 0 done; 1 file not found, too small, or not text and",
    "declined; 2 wrong arguments; an error number (errno) on an",
    "input/output failure, such as 12 out of memory; 70 an internal error;",
    "128+n ended by signal n.",
    "",
    "See man quorvane",
};

void ShowUsage(Console& console) {
  ConsolePrintLine(console, VersionLineText);
  ConsolePrintLine(console, "-> will get detailed info about a textfile");
  // White lasts for the usage line only; the light grey set after it applies to whatever is
  // written next.
  ConsoleSetForeground(console, ColourWhite);
  ConsolePrintLine(console, "Usage: quorvane [option] <file.txt>");
  ConsoleSetForeground(console, ColourLightGrey);
  ConsolePrintLine(console, "Options: -e Use extended character set (non english);");
  ConsoleWriteLine(console);
}

void ShowHelp(Console& console) {
  ConsolePrintLine(console, VersionLineText);
  for (std::string_view line : HelpLines) ConsolePrintLine(console, line);
}

// The view refers to a string literal, so callers may keep it for as long as the program runs.
std::string_view VersionLine() { return VersionLineText; }

}  // namespace quorvane
