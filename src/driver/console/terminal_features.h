#pragma once

namespace quorvane {

// What the terminal can do, as far as the backend needs to know.
struct TerminalFeatures {
  // An alternate screen (terminfo's smcup and rmcup): without one a page is
  // drawn over the normal screen, which is drawn again after it.
  bool alternateScreen = true;
  // A write into the last column leaves the cursor there until the next
  // one (terminfo's xenl, or no automatic margins at all). Where the
  // cursor wraps at once instead, the last column is left unwritten: the
  // break after it would leave a blank row, and on a page the bottom right
  // cell would scroll it.
  bool deferredWrap = true;
};

// From the terminfo entry of the terminal type `term` (the TERM variable).
// Without an entry, or in a build without the terminfo library, what an
// xterm can do.
TerminalFeatures TerminalFeaturesOf(const char* term);

// Whether this build asks terminfo at all.
bool TerminfoBuiltIn();

}  // namespace quorvane
