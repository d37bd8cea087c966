#pragma once

// A whole run, from the command line to the last report, on the console or
// as one JSON object.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input_file.h"
#include "driver/command_line.h"
#include "driver/console/console.h"
#include "driver/console/glyph_set.h"
#include "driver/console/output_sink.h"
#include "driver/exit_status.h"
#include "reports/json_report.h"

namespace quorvane {

// Memory that a run needs besides its tables: the program, its libraries,
// stacks and read buffers (2.5 MiB resident measured), with room for the
// allocator's own, which includes the heap that the threads of a large
// file leave mapped (1.8 MiB measured after 15 threads), as a limit on the
// data the process maps counts it.
constexpr std::uint64_t RunMemoryBesideTables = std::uint64_t{8} << 20;

// Told the name and the reason (errno) when the file cannot be opened,
// once the screen says so.
using CannotOpenNote = std::function<void(const std::string& name, int error)>;

// A whole run of a command line for the screens, from the opening blank
// line to the last report, in at most `memoryLimit` bytes. Returns the exit
// status; input/output failures escape as IoFailure, and a table that
// would pass the memory limit as std::bad_alloc.
int RunQuorvane(const CommandLine& cl, Console& console, FileOpener& files,
                std::uint64_t memoryLimit = std::numeric_limits<std::uint64_t>::max(),
                const CannotOpenNote& cannotOpen = {});

// A name as a line on standard error shows it: as it is where it is UTF-8
// text without controls and `utf8` says the line is read as UTF-8; else
// each byte as the screens show it, in `glyphs`.
std::string ShownName(std::string_view name, const GlyphSet& glyphs, bool utf8);

// The line for standard error that says why `name` could not be opened,
// "quorvane: NAME: REASON", the name shown as ShownName shows it.
std::string CannotOpenLine(std::string_view name, int error, const GlyphSet& glyphs, bool utf8);

// How a JSON run ended: the object for standard output when it ended
// normally, else the program's own message for standard error.
struct JsonRun {
  int status = StatusDone;
  std::string json;
  std::string message;
  // Why the file could not be opened (errno), when that ended the run.
  int openError = 0;
};

// A run of a command line that asks for JSON, on its first file: the same
// analysis as a run on the console, with no screen and no question (a file
// that does not look like text is analysed and says so). Input/output
// failures and a table past the memory limit escape as in RunQuorvane.
JsonRun RunJsonReport(const CommandLine& cl, FileOpener& files,
                      JsonCharacters characters = JsonCharacters::Utf8,
                      std::uint64_t memoryLimit = std::numeric_limits<std::uint64_t>::max());

// Where a run without screens writes a failure's messages, and how a name
// is shown there (see ShownName).
struct ErrorOutput {
  std::function<void(std::string_view)> write;
  GlyphSet glyphs;
  bool utf8 = true;
};

// A JSON run of every file its command line names, in order: each file's
// object written to `out` as soon as it is made, or its message to
// `errors`, with "quorvane: NAME: " in front when there are several, and
// the reason a file could not be opened. Returns the status of the first
// file that failed, 0 when none did. An input/output failure, out of
// memory among them, escapes at once, as in a run of one file: it ends the
// whole run.
int RunJsonLines(const CommandLine& cl, FileOpener& files, OutputSink& out, const ErrorOutput& errors,
                 JsonCharacters characters = JsonCharacters::Utf8,
                 std::uint64_t memoryLimit = std::numeric_limits<std::uint64_t>::max());

// A run of a command line that asks for the word list: the analysis of a
// JSON run, then every different word with its count written to `out`
// (see WriteWordList), or a failure's message to `errors` as in a JSON
// run of one file. Returns the exit status; input/output failures escape
// as in RunQuorvane.
int RunWordList(const CommandLine& cl, FileOpener& files, OutputSink& out, const ErrorOutput& errors,
                const GlyphSet* glyphs = nullptr,
                std::uint64_t memoryLimit = std::numeric_limits<std::uint64_t>::max());

}  // namespace quorvane
