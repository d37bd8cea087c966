#include "driver/console/glyph_set.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "driver/console/cp437.h"

namespace quorvane {
namespace {

// Look-alikes for the glyphs of bytes 0..31, then 128..255 in rows of 16;
// ` marks a glyph that has none, shown as '?'.
constexpr std::string_view LowStandIns = " ``````*`o`````*><|!``-|^v><`-^v";
constexpr std::string_view HighStandIns =
    "CueaaaaceeeiiiAA"
    "E``ooouuyOUcLYPf"
    "aiounNao`--``!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#_||^"
    "aB````u`````````"
    "=+><``/~o..`n2# ";
static_assert(LowStandIns.size() == 32 && HighStandIns.size() == 128);

bool Printable(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c >= 0xA0; }

// The glyph in the set `cd` converts to, if that is a single printable byte:
// one byte is one cell, as the layout needs.
std::optional<char> Convert(iconv_t cd, std::string_view utf8) {
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a stateful set starts afresh
  char in[4];
  utf8.copy(in, sizeof in);
  char* inPtr = in;
  std::size_t inLeft = utf8.size();
  char out[8];
  char* outPtr = out;
  std::size_t outLeft = sizeof out;
  if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  // What would take the set back to its first state belongs to the glyph too.
  if (::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  if (outPtr - out != 1 || !Printable(static_cast<unsigned char>(out[0]))) return std::nullopt;
  return out[0];
}

}  // namespace

char AsciiStandIn(std::uint8_t byte) {
  if (byte >= 32 && byte < 127) return static_cast<char>(byte);
  const char c = byte < 32 ? LowStandIns[byte] : byte == 127 ? '`' : HighStandIns[byte - 128u];
  return c == '`' ? '?' : c;
}

bool IsUtf8Codeset(std::string_view codeset) {
  std::string bare;
  for (char c : codeset) {
    if (c != '-' && c != '_') bare.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return bare == "utf8";
}

GlyphSet::GlyphSet() {
  for (std::size_t b = 0; b < glyphs_.size(); ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    Set(byte, Cp437Glyph(byte));
  }
}

void GlyphSet::Set(std::uint8_t byte, std::string_view glyph) {
  glyph.copy(glyphs_[byte].data(), LongestGlyph);
  glyphs_[byte][LongestGlyph] = static_cast<char>(std::min(glyph.size(), LongestGlyph));
}

GlyphSet GlyphSet::ForCodeset(std::string_view codeset) {
  GlyphSet set;
  if (IsUtf8Codeset(codeset)) return set;
  iconv_t cd = ::iconv_open(std::string(codeset).c_str(), "UTF-8");
  // A set iconv does not know gives (iconv_t)-1: stand-ins only.
  const bool known = reinterpret_cast<std::intptr_t>(cd) != -1;
  for (std::size_t b = 0; b < set.glyphs_.size(); ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    // The printable ASCII bytes are themselves: the control sequences take ASCII for granted.
    std::optional<char> own;
    if (known && (byte < 32 || byte >= 127) && byte != 0) own = Convert(cd, Cp437Glyph(byte));
    const char glyph = own.value_or(AsciiStandIn(byte));
    set.Set(byte, {&glyph, 1});
  }
  if (known) ::iconv_close(cd);
  return set;
}

std::string EnvironmentCodeset() {
  // The process's own locale comes back after: nothing else of the program
  // may depend on the environment's. Called before any other thread runs.
  const char* current = ::setlocale(LC_CTYPE, nullptr);
  const std::string own = current != nullptr ? current : "C";
  if (::setlocale(LC_CTYPE, "") != nullptr) {
    std::string codeset = ::nl_langinfo(CODESET);
    ::setlocale(LC_CTYPE, own.c_str());
    return codeset;
  }
  // The variables in the order setlocale reads them.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string_view name(value);
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) break;
    name = name.substr(dot + 1);
    return std::string(name.substr(0, name.find('@')));
  }
  return "ANSI_X3.4-1968";
}

}  // namespace quorvane
