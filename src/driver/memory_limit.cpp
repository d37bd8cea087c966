/*
 * Works out how much memory the process may use as the minimum of several independent readings.
 * Every reader answers in bytes and gives the largest 64-bit value when it finds no limit, so a
 * missing file or a failed call drops out of the minimum. The control group part walks from the
 * process's own group up to the mount's root, because a limit on a parent also binds the groups
 * below it.
 */
#include "driver/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <string_view>

namespace quorvane {
namespace {

constexpr std::uint64_t None = std::numeric_limits<std::uint64_t>::max();

// A limit file holds a number of bytes, or "max" for none.
std::uint64_t ReadLimitFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return None;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole word must be digits: "max" fails to parse and "4096k" stops before the end, so both
  // count as no limit.
  return error == std::errc{} && end == text.data() + text.size() ? value : None;
}

// The least limit of the group at `path` under `mount` and its parents.
std::uint64_t GroupLimit(const std::string& mount, std::string path, const std::string& file) {
  std::uint64_t least = None;
  for (;;) {
    std::string name = mount;
    name.append(path).append("/").append(file);
    least = std::min(least, ReadLimitFile(name));
    // For "/a/b" the rounds read under "/a/b", "/a" and "", then end, as the empty path has no
    // slash left to cut.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return least;
    path.erase(slash);
  }
}

bool NamesMemoryController(std::string_view controllers) {
  for (std::size_t at = 0; at <= controllers.size();) {
    const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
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
  // Lines "id:controllers:path"; version 2's is "0::path".
  std::ifstream in(root + "proc/self/cgroup");
  std::uint64_t least = None;
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // The root group becomes the empty path; "/" would put a double slash in the name and read the
    // root's file twice.
    if (path == "/") path.clear();
    if (controllers.empty()) {
      least = std::min(least, GroupLimit(root + "sys/fs/cgroup", path, "memory.max"));
    } else if (NamesMemoryController(controllers)) {
      least = std::min(least, GroupLimit(root + "sys/fs/cgroup/memory", path, "memory.limit_in_bytes"));
    }
  }
  return least;
}

std::uint64_t MemoryLimit() {
  return std::min(
      {PhysicalMemory(), ResourceLimit(RLIMIT_AS), ResourceLimit(RLIMIT_DATA), ControlGroupMemoryLimit("/")});
}

}  // namespace quorvane
