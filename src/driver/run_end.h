#pragma once

#include <functional>
#include <string>

#include "driver/console/console.h"

namespace quorvane {

// Runs `run` and turns however it ends into the exit status. A normal end
// gets the console's final output and `run`'s status. An exception puts the
// terminal back with no further output and is reported on `reportFd`: an
// input/output failure (out of memory included) ends with its error number,
// anything else is a fault of the program's own (StatusInternalError).
int RunToTheEnd(Console& console, int reportFd, const std::function<int()>& run);

// The line written on standard error for a failure with `error` (errno).
std::string FailureReport(const std::string& action, int error);

}  // namespace quorvane
