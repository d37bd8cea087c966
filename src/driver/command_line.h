#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/console/console.h"

namespace quorvane {

struct CommandLine {
  enum class Action { Usage, Help, Version, WrongOption, Analyse };
  Action action = Action::Usage;
  bool extendedCharset = false;
  std::string fileName;
  // Every file to analyse, in order: fileName alone, but after "--json"
  // each argument after the options.
  std::vector<std::string> fileNames;
  // The figures as one JSON object a file instead of the screens.
  bool json = false;
  // Every different word with its count instead of the screens.
  bool words = false;
};

// The arguments after the program's name. A single argument is the file
// name, unless it is exactly "--help", "-h" or "--version" ("./--help" names
// such a file); with more, the first must be exactly "-e", "--json" or
// "--words". After "--words" the rest are read as the file arguments alone
// are: a single one is the name, of more the first must be "-e". After
// "--json" a single one is the name, and of more an "-e" first is the
// option and every other a name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage screen, shown without arguments.
void ShowUsage(Console& console);

// What --help shows: how to call the program, its options, its questions
// and how to run without them, its exit statuses.
void ShowHelp(Console& console);

// The version line, and the message of a wrong option.
std::string_view VersionLine();
inline constexpr std::string_view WrongOptionMessage = "ERROR: Incorrect usage of parameters !";

}  // namespace quorvane
