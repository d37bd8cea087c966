#pragma once

#include <string>
#include <string_view>

#include "driver/console/console.h"
#include "driver/console/glyph_set.h"

namespace quorvane {

// The terminal the keys come from, where the questions are to be shown
// because the output does not go to it. `fd` is -1 when there is none.
struct QuestionTerminal {
  int fd = -1;
  bool opened = false;  // opened here, to be closed by its user
};

// Where to show the questions: nowhere when the keys do not come from a
// terminal (`keysFd`) or the output (`outputFd`) goes to that terminal;
// else standard error (`errorFd`) when it is that terminal, else
// /dev/tty when that is it.
QuestionTerminal FindQuestionTerminal(int keysFd, int outputFd, int errorFd);

// Writes each question on the terminal at `fd` as the screen holds it (the
// row up to the cursor), and `pageText` for a key awaited on a page; a
// line break once the key is read. What cannot be written there is left
// unwritten: the output and the keys go on all the same.
class TerminalPrompt final : public KeyPrompt {
 public:
  TerminalPrompt(QuestionTerminal terminal, const GlyphSet& glyphs, std::string pageText);
  ~TerminalPrompt() override;
  TerminalPrompt(const TerminalPrompt&) = delete;
  TerminalPrompt& operator=(const TerminalPrompt&) = delete;

  void Ask(const Screen& screen, bool page) override;
  void Answered() noexcept override;

 private:
  void Write(std::string_view bytes) const noexcept;

  QuestionTerminal terminal_;
  GlyphSet glyphs_;
  std::string pageText_;
  bool asked_ = false;
};

}  // namespace quorvane
