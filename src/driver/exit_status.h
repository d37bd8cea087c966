#pragma once

#include "analysis/file_intake.h"

namespace quorvane {

// Every exit status of a run but two: a failed input/output operation
// ends with its error number, and a signal with 128 + the signal (the
// terminal guard's).
constexpr int StatusDone = 0;
constexpr int StatusUsage = 0;
constexpr int StatusVersion = 0;
constexpr int StatusCannotOpen = 1;
constexpr int StatusTooSmall = 1;
constexpr int StatusDeclined = 1;
constexpr int StatusWrongOption = 2;
// A fault of the program's own, neither the user's nor the system's (EX_SOFTWARE).
constexpr int StatusInternalError = 70;

// The status of a run that the intake ended.
constexpr int StatusOf(IntakeEnd end) {
  switch (end) {
    case IntakeEnd::FileNotFound:
      return StatusCannotOpen;
    case IntakeEnd::TooSmall:
      return StatusTooSmall;
    case IntakeEnd::Declined:
      break;
  }
  return StatusDeclined;
}

}  // namespace quorvane
