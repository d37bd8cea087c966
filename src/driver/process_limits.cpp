#include "driver/process_limits.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace quorvane {
namespace {

constexpr std::uint64_t None = std::numeric_limits<std::uint64_t>::max();

std::uint64_t ParseNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : None;
}

// The whole of a small file, read with plain system calls: a file stream
// would set up the C++ locale, which cost a small file's run more than its
// analysis.
std::optional<std::string> ReadWhole(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The next word of `text` after blanks, taken off its front.
std::string_view NextWord(std::string_view& text) {
  const std::size_t start = std::min(text.find_first_not_of(" \t\n"), text.size());
  const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
  const std::string_view word = text.substr(start, end - start);
  text.remove_prefix(end);
  return word;
}

// A memory limit file holds a number of bytes, or "max" for none.
std::uint64_t ParseBytes(std::string_view text) {
  const std::string_view word = NextWord(text);
  return word.empty() ? None : ParseNumber(word);
}

// cpu.max holds a quota and a period, or "max" and a period for none: in
// whole cores rounded up.
std::uint64_t ParseCores(std::string_view text) {
  const std::string_view quota = NextWord(text);
  const std::string_view period = NextWord(text);
  if (period.empty()) return None;
  const std::uint64_t q = ParseNumber(quota);
  const std::uint64_t p = ParseNumber(period);
  if (q == None || p == None || p == 0) return None;
  return std::max<std::uint64_t>(1, (q + p - 1) / p);
}

// The least limit that `parse` reads from `file` of the group at `path`
// under `mount` and of the groups above it.
std::uint64_t GroupLimit(const std::string& mount, std::string path, const std::string& file,
                         const std::function<std::uint64_t(std::string_view)>& parse) {
  std::uint64_t least = None;
  for (;;) {
    std::string name = mount;
    name.append(path).append("/").append(file);
    if (const auto text = ReadWhole(name)) least = std::min(least, parse(*text));
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return least;
    path.erase(slash);
  }
}

// Each group of the process by `/proc/self/cgroup` under `root`: the
// controllers of its hierarchy (none for version 2) and its path, "" for
// the root.
void ForEachGroup(const std::string& root,
                  const std::function<void(std::string_view controllers, const std::string& path)>& visit) {
  const auto text = ReadWhole(root + "proc/self/cgroup");
  if (!text) return;
  // Lines "id:controllers:path"; version 2's is "0::path".
  for (std::string_view rest = *text; !rest.empty();) {
    const std::size_t newline = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(std::min(newline + 1, rest.size()));
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    std::string path(line.substr(second + 1));
    if (path == "/") path.clear();
    visit(line.substr(first + 1, second - first - 1), path);
  }
}

// Tries CPU sets of 1024, 2048 and so on up to 65536 bits, since the kernel answers EINVAL when
// the set is smaller than its own mask. Another failure, or no size that fits, counts as one core.
unsigned AffinityCores() {
  for (std::size_t n = 1024; n <= (std::size_t{1} << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    const int got = sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
    if (errno != EINVAL) return 1;
  }
  return 1;
}

bool NamesMemoryController(std::string_view controllers) {
  for (std::size_t at = 0; at <= controllers.size();) {
    const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
    // Names are compared whole: "cpu,memory" yields "cpu", then "memory". After the last name at
    // is size + 1, which ends the loop.
    if (controllers.substr(at, comma - at) == "memory") return true;
    at = comma + 1;
  }
  return false;
}

std::uint64_t ResourceLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return None;
  return limit.rlim_cur;
}

std::uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return None;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace

std::uint64_t ControlGroupMemoryLimit(const std::string& root) {
  std::uint64_t least = None;
  ForEachGroup(root, [&](std::string_view controllers, const std::string& path) {
    if (controllers.empty()) {
      least = std::min(least, GroupLimit(root + "sys/fs/cgroup", path, "memory.max", ParseBytes));
    } else if (NamesMemoryController(controllers)) {
      least = std::min(least,
                       GroupLimit(root + "sys/fs/cgroup/memory", path, "memory.limit_in_bytes", ParseBytes));
    }
  });
  return least;
}

unsigned ControlGroupCores(const std::string& root) {
  std::uint64_t least = None;
  ForEachGroup(root, [&](std::string_view controllers, const std::string& path) {
    if (controllers.empty())
      least = std::min(least, GroupLimit(root + "sys/fs/cgroup", path, "cpu.max", ParseCores));
  });
  // The cap of 1048576 is applied before the cast, so that a huge quota cannot wrap to a small
  // count.
  return least == None ? 0 : static_cast<unsigned>(std::min<std::uint64_t>(least, 1u << 20));
}

unsigned UsableCores() {
  const unsigned affinity = AffinityCores();
  const unsigned group = ControlGroupCores("/");
  // A group value of 0 means no limit and must stay out of the minimum, which it would otherwise
  // win.
  return group != 0 ? std::min(affinity, group) : affinity;
}

std::uint64_t MemoryLimit() {
  return std::min({PhysicalMemory(), ResourceLimit(RLIMIT_AS), ResourceLimit(RLIMIT_DATA)});
}

}  // namespace quorvane
