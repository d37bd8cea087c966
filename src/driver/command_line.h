#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis/input_file.h"
#include "driver/console/console.h"
#include "driver/console/exit_status.h"
#include "reports/json_report.h"

namespace quorvane {

struct CommandLine {
  enum class Action { Usage, Help, Version, WrongOption, Analyse };
  Action action = Action::Usage;
  bool extendedCharset = false;
  std::string fileName;
  // The figures as one JSON object instead of the screens.
  bool json = false;
};

// The arguments after the program's name. A single argument is the file
// name, unless it is exactly "--help", "-h" or "--version" ("./--help" names
// such a file); with more, the first must be exactly "-e", or exactly
// "--json", after which the rest are read as the file arguments alone are:
// a single one is the name, of more the first must be "-e".
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage screen, shown without arguments.
void ShowUsage(Console& console);

// What --help shows: how to call the program, its options, its questions
// and how to run without them, its exit statuses.
void ShowHelp(Console& console);

// Memory that a run needs besides its tables: the program, its libraries,
// stacks and read buffers (2.5 MiB resident measured), with room for the
// allocator's own.
constexpr std::uint64_t RunMemoryBesideTables = std::uint64_t{8} << 20;

// A whole run, from the opening blank line to the last report, in at most
// `memoryLimit` bytes. Returns the exit status; input/output failures
// escape as IoFailure, and a table that would pass the memory limit as
// std::bad_alloc.
int RunQuorvane(const std::vector<std::string>& args, Console& console, FileOpener& files,
                std::uint64_t memoryLimit = std::numeric_limits<std::uint64_t>::max());

// How a JSON run ended: the object for standard output when it ended
// normally, else the program's own message for standard error.
struct JsonRun {
  int status = StatusDone;
  std::string json;
  std::string message;
};

// A run of a command line that asks for JSON: the same analysis as a run on
// the console, with no screen and no question (a file that does not look
// like text is analysed and says so). Input/output failures and a table
// past the memory limit escape as in RunQuorvane.
JsonRun RunJsonReport(const CommandLine& cl, FileOpener& files,
                      JsonCharacters characters = JsonCharacters::Utf8,
                      std::uint64_t memoryLimit = std::numeric_limits<std::uint64_t>::max());

}  // namespace quorvane
