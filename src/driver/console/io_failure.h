#pragma once

namespace quorvane {

// An input/output operation failed after the run got going. It ends the run
// at once; the entry turns it into the report and the exit status `error`.
struct IoFailure {
  int error;  // errno value, never 0
  // What was being done, for the report: a literal, so that a failure
  // thrown when memory is short allocates nothing.
  const char* action;
};

}  // namespace quorvane
