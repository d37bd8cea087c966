#pragma once

#include <string>
#include <vector>

#include "analysis/input_file.h"
#include "driver/console/console.h"

namespace quorvane {

constexpr int StatusDone = 0;
constexpr int StatusUsage = 0;
constexpr int StatusVersion = 0;
constexpr int StatusWrongOption = 2;

struct CommandLine {
  enum class Action { Usage, Version, WrongOption, Analyse };
  Action action = Action::Usage;
  bool extendedCharset = false;
  std::string fileName;
};

// The arguments after the program's name. A single argument is the file
// name, unless it is exactly "--help", "-h" or "--version" ("./--help" names
// such a file); with more, the first must be exactly "-e".
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage screen.
void ShowUsage(Console& console);

// A whole run, from the opening blank line to the last report. Returns the
// exit status; input/output failures escape as IoFailure.
int RunQuorvane(const std::vector<std::string>& args, Console& console, FileOpener& files);

}  // namespace quorvane
