#include "driver/console/terminal_features.h"

#include <unistd.h>

#include <cstdint>

#if QUORVANE_TERMINFO
// Last: it defines many macros with common names.
#include <term.h>
#endif

namespace quorvane {

#if QUORVANE_TERMINFO
namespace {

// tigetstr gives null for a capability the entry lacks and (char*)-1 for a
// name that is no string capability.
bool Present(const char* capability) {
  return capability != nullptr && reinterpret_cast<std::intptr_t>(capability) != -1 && *capability != '\0';
}

}  // namespace

TerminalFeatures TerminalFeaturesOf(const char* term) {
  TerminalFeatures features;
  if (term == nullptr || *term == '\0') return features;
  int status = 0;
  // With a status to fill, a missing entry is reported here, not on stderr.
  if (::setupterm(term, STDOUT_FILENO, &status) != 0) return features;  // 0: curses.h's OK
  features.alternateScreen = Present(::tigetstr("smcup")) && Present(::tigetstr("rmcup"));
  // tigetflag: 1 present, 0 absent.
  features.deferredWrap = ::tigetflag("am") != 1 || ::tigetflag("xenl") == 1;
  ::del_curterm(cur_term);
  return features;
}

bool TerminfoBuiltIn() { return true; }

#else

TerminalFeatures TerminalFeaturesOf(const char*) { return {}; }

bool TerminfoBuiltIn() { return false; }

#endif

}  // namespace quorvane
