#pragma once

#include <string>

namespace quorvane {

// An input/output operation failed after the run got going. It ends the run
// at once; the entry turns it into the report and the exit status `error`.
struct IoFailure {
  int error;           // errno value, never 0
  std::string action;  // what was being done, for the report
};

}  // namespace quorvane
