#pragma once

// A terminal's output whose bytes a test takes as they are sent.

#include <cstddef>
#include <string>

#include "driver/console/glyph_set.h"
#include "driver/console/output_sink.h"
#include "driver/console/terminal_output.h"

namespace quorvane::testing {

struct SentBytes {
  // The bytes sent since the last call.
  std::string Take() {
    terminal.HandTo(sink);
    sink.Flush();
    std::string bytes = written.substr(taken);
    taken = written.size();
    return bytes;
  }

  TerminalOutput terminal{GlyphSet{}};
  std::string written;
  std::size_t taken = 0;
  OutputSink sink{written};
};

}  // namespace quorvane::testing
