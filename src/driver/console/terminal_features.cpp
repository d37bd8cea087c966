#include "driver/console/terminal_features.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quorvane {
namespace {

// The magic numbers of term(5): 16-bit numbers, and 32-bit ones.
constexpr int LegacyMagic = 0432;
constexpr int WideMagic = 01036;
// Positions in the boolean and string sections, as term.h numbers them.
constexpr std::size_t AutoMargins = 1;       // am
constexpr std::size_t EatNewlineGlitch = 4;  // xenl
constexpr std::size_t EnterCaMode = 28;      // smcup
constexpr std::size_t ExitCaMode = 40;       // rmcup
// Position in the number section.
constexpr std::size_t MaxColors = 13;  // colors
// The largest entry the format allows.
constexpr std::size_t EntryCapacity = 32768;

int Short(std::span<const unsigned char> bytes, std::size_t at) {
  return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::int32_t Long(std::span<const unsigned char> bytes, std::size_t at) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(bytes[at]) | (std::uint32_t{bytes[at + 1]} << 8) |
      (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24));
}

// A path built in place, cut to nothing when it would not fit.
class Path {
 public:
  void Append(std::string_view part) {
    if (!fits_ || length_ + part.size() >= text_.size()) {
      fits_ = false;
      return;
    }
    std::memcpy(text_.data() + length_, part.data(), part.size());
    length_ += part.size();
    text_[length_] = '\0';
  }
  bool fits() const { return fits_; }
  const char* c_str() const { return text_.data(); }

 private:
  std::array<char, 4096> text_{};
  std::size_t length_ = 0;
  bool fits_ = true;
};

// The bytes of the entry file `name` under `directory` (in its letter's
// folder, or its hexadecimal one), into `entry`; how many, 0 when none.
std::size_t ReadEntry(std::string_view directory, std::string_view name, std::span<unsigned char> entry) {
  if (directory.empty()) return 0;
  constexpr char Hex[] = "0123456789abcdef";
  const auto first = static_cast<unsigned char>(name[0]);
  const char letter[] = {static_cast<char>(first), '\0'};
  const char hex[] = {Hex[first >> 4], Hex[first & 15], '\0'};
  for (const char* folder : {letter, hex}) {
    Path path;
    path.Append(directory);
    path.Append("/");
    path.Append(folder);
    path.Append("/");
    path.Append(name);
    if (!path.fits()) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    std::size_t size = 0;
    while (size < entry.size()) {
      const ssize_t n = ::read(fd, entry.data() + size, entry.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (size > 0) return size;
  }
  return 0;
}

// Calls `look` with each directory where an entry may be, in order, until
// it returns true.
template <typename Look>
void ForEachDirectory(Look look) {
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0') {
    if (look(std::string_view(own))) return;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    Path path;
    path.Append(home);
    path.Append("/.terminfo");
    if (path.fits() && look(std::string_view(path.c_str()))) return;
  }
  if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs != nullptr && *dirs != '\0') {
    for (std::string_view rest = dirs;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (look(dir.empty() ? std::string_view("/usr/share/terminfo") : dir)) return;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (std::string_view dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    if (look(dir)) return;
  }
}

}  // namespace

std::optional<TerminalFeatures> ParseTerminfoEntry(std::span<const unsigned char> entry) {
  if (entry.size() < 12) return std::nullopt;
  const int magic = Short(entry, 0);
  if (magic != LegacyMagic && magic != WideMagic) return std::nullopt;
  const int names = Short(entry, 2);
  const int booleans = Short(entry, 4);
  const int numbers = Short(entry, 6);
  const int strings = Short(entry, 8);
  const int table = Short(entry, 10);
  if (names < 0 || booleans < 0 || numbers < 0 || strings < 0 || table < 0) return std::nullopt;
  const std::size_t booleansAt = 12 + static_cast<std::size_t>(names);
  std::size_t numbersAt = booleansAt + static_cast<std::size_t>(booleans);
  numbersAt += numbersAt % 2;  // the numbers start on an even byte
  const std::size_t stringsAt = numbersAt + static_cast<std::size_t>(numbers) * (magic == WideMagic ? 4 : 2);
  const std::size_t tableAt = stringsAt + static_cast<std::size_t>(strings) * 2;
  if (tableAt + static_cast<std::size_t>(table) > entry.size()) return std::nullopt;

  const auto flag = [&](std::size_t k) {
    return k < static_cast<std::size_t>(booleans) && entry[booleansAt + k] == 1;
  };
  // Absent (-1), cancelled (-2), out of the table or empty: not there.
  const auto present = [&](std::size_t k) {
    if (k >= static_cast<std::size_t>(strings)) return false;
    const int offset = Short(entry, stringsAt + 2 * k);
    return offset >= 0 && offset < table && entry[tableAt + static_cast<std::size_t>(offset)] != 0;
  };
  // Absent (-1) or cancelled (-2): none.
  const auto number = [&](std::size_t k) {
    if (k >= static_cast<std::size_t>(numbers)) return 0;
    const std::size_t at = numbersAt + k * (magic == WideMagic ? 4 : 2);
    return std::max(magic == WideMagic ? Long(entry, at) : Short(entry, at), 0);
  };
  TerminalFeatures features;
  features.alternateScreen = present(EnterCaMode) && present(ExitCaMode);
  features.deferredWrap = !flag(AutoMargins) || flag(EatNewlineGlitch);
  features.colours = number(MaxColors);
  return features;
}

TerminalFeatures TerminalFeaturesOf(const char* term) {
  TerminalFeatures features;
  if (term == nullptr || *term == '\0') return features;
  const std::string_view name(term);
  // A name is one file of its folder, never a path of its own.
  if (name.find('/') != std::string_view::npos || name == "." || name == "..") return features;
  static std::array<unsigned char, EntryCapacity> entry;
  ForEachDirectory([&](std::string_view directory) {
    // The first entry that reads decides; past a broken one the search goes on.
    const auto parsed = ParseTerminfoEntry(std::span(entry).first(ReadEntry(directory, name, entry)));
    if (parsed) features = *parsed;
    return parsed.has_value();
  });
  return features;
}

}  // namespace quorvane
