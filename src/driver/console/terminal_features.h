#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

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
  // How many colours it shows (terminfo's colors; none where the entry
  // gives none).
  int colours = 8;
  friend bool operator==(const TerminalFeatures&, const TerminalFeatures&) = default;
};

// From the compiled terminfo entry of the terminal type `term` (the TERM
// variable), looked for where the terminfo library looks: $TERMINFO,
// ~/.terminfo, each directory of $TERMINFO_DIRS (an empty one standing for
// /usr/share/terminfo), then /etc/terminfo, /lib/terminfo and
// /usr/share/terminfo. Without an entry that can be read, what an xterm
// can do. Nothing is allocated, so that a run short of memory fails where
// that is reported, never in here.
TerminalFeatures TerminalFeaturesOf(const char* term);

// The features an entry's compiled bytes give (the format of term(5), with
// 16- or 32-bit numbers); nothing when the bytes are not such an entry.
std::optional<TerminalFeatures> ParseTerminfoEntry(std::span<const unsigned char> entry);

}  // namespace quorvane
