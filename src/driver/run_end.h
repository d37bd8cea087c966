#pragma once

#include <functional>

#include "driver/console/console.h"

namespace quorvane {

// Runs `run` and turns however it ends into the exit status. A normal end
// gets the console's final output and `run`'s status. An exception puts the
// terminal back with no further output and is reported on `reportFd`: an
// input/output failure (out of memory included) ends with its error number,
// anything else is a fault of the program's own (StatusInternalError).
int RunToTheEnd(Console& console, int reportFd, const std::function<int()>& run);

// Called while an exception is handled: writes its report on `reportFd`
// and gives its status, as RunToTheEnd does, for a failure before the
// console is there (no output has been written then). It allocates
// nothing, so that a shortage of memory that lasts is still reported.
int ReportFailure(int reportFd) noexcept;

}  // namespace quorvane
