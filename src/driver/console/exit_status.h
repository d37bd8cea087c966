#pragma once

#include <string>

namespace quorvane {

// Every exit status of a run, and the failure that carries an error number
// to the entry. The ends reached by a signal (128 + the signal) are the
// terminal guard's.
constexpr int StatusDone = 0;
constexpr int StatusUsage = 0;
constexpr int StatusVersion = 0;
constexpr int StatusCannotOpen = 1;
constexpr int StatusTooSmall = 1;
constexpr int StatusDeclined = 1;
constexpr int StatusWrongOption = 2;
// A fault of the program's own, neither the user's nor the system's (EX_SOFTWARE).
constexpr int StatusInternalError = 70;

// An input/output operation failed after the run got going. It ends the run
// at once; the entry turns it into the report and the exit status `error`.
struct IoFailure {
  int error;           // errno value, never 0
  std::string action;  // what was being done, for the report
};

}  // namespace quorvane
