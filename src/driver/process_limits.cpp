/*
 * Finds the memory and the cores the process may use, each as the least of what the system and the
 * control groups allow. ForEachGroup splits the process's group list, and GroupLimit climbs from
 * each group to its mount's root with a parser for the file at hand. Inside, the largest 64-bit
 * value means no limit and falls out of each minimum; only ControlGroupCores turns it into 0 for
 * its callers. Nothing is cached, so each call reads the system again.
 */
#include "driver/process_limits.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <functional>
#include <limits>
#include <string_view>

namespace quorvane {
namespace {

constexpr std::uint64_t None = std::numeric_limits<std::uint64_t>::max();

std::uint64_t ParseNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : None;
}

// A memory limit file holds a number of bytes, or "max" for none.
std::uint64_t ParseBytes(std::istream& in) {
  std::string text;
  return in >> text ? ParseNumber(text) : None;
}

// cpu.max holds a quota and a period, or "max" and a period for none: in
// whole cores rounded up.
std::uint64_t ParseCores(std::istream& in) {
  std::string quota;
  std::string period;
  if (!(in >> quota >> period)) return None;
  const std::uint64_t q = ParseNumber(quota);
  const std::uint64_t p = ParseNumber(period);
  // A quota of "max" parses to None and leaves here; a zero period would divide by zero below.
  if (q == None || p == None || p == 0) return None;
  // A quota of 150000 in a period of 100000 gives 249999 / 100000 = 2 cores; a quota of 0 would
  // give 0 and is raised to 1.
  return std::max<std::uint64_t>(1, (q + p - 1) / p);
}

// The least limit that `parse` reads from `file` of the group at `path`
// under `mount` and of the groups above it.
std::uint64_t GroupLimit(const std::string& mount, std::string path, const std::string& file,
                         const std::function<std::uint64_t(std::istream&)>& parse) {
  std::uint64_t least = None;
  for (;;) {
    std::string name = mount;
    name.append(path).append("/").append(file);
    std::ifstream in(name);
    // A group whose file cannot be opened sets no limit, but the walk still goes on to its
    // parents.
    if (in) least = std::min(least, parse(in));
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
  // Lines "id:controllers:path"; version 2's is "0::path".
  std::ifstream in(root + "proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string path = line.substr(second + 1);
    if (path == "/") path.clear();
    // The controllers are a view into line, so visit may use them only during the call.
    visit(std::string_view(line).substr(first + 1, second - first - 1), path);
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
  return std::min(
      {PhysicalMemory(), ResourceLimit(RLIMIT_AS), ResourceLimit(RLIMIT_DATA), ControlGroupMemoryLimit("/")});
}

}  // namespace quorvane
