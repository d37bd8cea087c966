#pragma once

namespace quorvane {

// What the terminal can do, as far as the backend needs to know.
struct TerminalFeatures {
  // An alternate screen (terminfo's smcup and rmcup): without one a page is
  // drawn over the normal screen, which is drawn again after it.
  bool alternateScreen = true;
};

// From the terminfo entry of the terminal type `term` (the TERM variable).
// Without an entry, or in a build without the terminfo library, what an
// xterm can do.
TerminalFeatures TerminalFeaturesOf(const char* term);

// Whether this build asks terminfo at all.
bool TerminfoBuiltIn();

}  // namespace quorvane
