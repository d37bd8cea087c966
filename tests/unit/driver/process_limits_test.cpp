/*
 * Checks the limits read from control groups against a scratch directory tree, and the limits of
 * the running process against what the system reports. Each control group case writes its own
 * proc/self/cgroup and limit files into a new FakeRoot, then passes the root's path to the
 * function under test. The two readers report the absence of a limit differently: the memory one
 * gives the largest 64-bit value, the core one gives 0.
 */
#include "driver/process_limits.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
// As the largest value it gives way to whatever limit is found when the lower of two is taken.
constexpr std::uint64_t NoLimit = std::numeric_limits<std::uint64_t>::max();

// A scratch tree standing in for "/": /proc/self/cgroup and /sys/fs/cgroup.
class FakeRoot {
 public:
  // mkdtemp replaces the X's inside pattern itself, so pattern holds the real name afterwards. The
  // closing slash lets relative paths be appended directly; an empty root_ means that no directory
  // was made.
  FakeRoot() {
    std::string pattern = (fs::temp_directory_path() / "quorvane-root-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data()) != nullptr ? pattern + "/" : "";
  }
  ~FakeRoot() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A copy would remove the same tree a second time, possibly while the other object still uses
  // it.
  FakeRoot(const FakeRoot&) = delete;
  FakeRoot& operator=(const FakeRoot&) = delete;

  // Takes a path without a leading slash. The parent directories come first because ofstream does
  // not create them, and the temporary stream is closed by the end of its statement, so a reader
  // finds the whole text.
  void Write(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(root_ + path).parent_path());
    std::ofstream(root_ + path) << text;
  }
  const std::string& path() const { return root_; }

 private:
  std::string root_;
};

TEST(ControlGroupMemoryLimit, TheLeastLimitOfTheGroupAndTheGroupsAboveIt) {
  struct Case {
    const char* name;
    std::string cgroup;                        // /proc/self/cgroup
    std::map<std::string, std::string> files;  // under sys/fs/cgroup/
    std::uint64_t limit;
  };
  // A line reads hierarchy:controllers:path. The unmounted group falls back to the root's
  // memory.max, but the garbage line does not, though that file says 1. "memoryless" shows that a
  // controller's name must match whole, and "12x" that digits followed by something else are no
  // number. Version 1's 9223372036854771712, 2^63 - 4096, comes back as it is, not as NoLimit.
  const Case cases[] = {
      {"version 2, own limit", "0::/user/session\n", {{"user/session/memory.max", "1048576\n"}}, 1048576},
      {"version 2, none set", "0::/user/session\n", {{"user/session/memory.max", "max\n"}}, NoLimit},
      {"version 2, a parent's lower limit",
       "0::/user/session\n",
       {{"user/session/memory.max", "max\n"}, {"user/memory.max", "4096\n"}},
       4096},
      {"version 2, the group's own lower than its parent's",
       "0::/a/b\n",
       {{"a/b/memory.max", "8192\n"}, {"a/memory.max", "65536\n"}},
       8192},
      // In a namespace of its own the group is the root of the mount.
      {"version 2, the group at the mount's root", "0::/\n", {{"memory.max", "123456789\n"}}, 123456789},
      {"version 2, a group not mounted here falls back to the mount's root",
       "0::/elsewhere\n",
       {{"memory.max", "777\n"}},
       777},
      {"version 1 memory controller",
       "4:memory:/box\n3:cpu:/box\n",
       {{"memory/box/memory.limit_in_bytes", "2097152\n"}},
       2097152},
      {"version 1, memory among other controllers",
       "2:cpu,memory:/box\n",
       {{"memory/box/memory.limit_in_bytes", "3145728\n"}},
       3145728},
      {"version 1, no limit is the largest page-aligned value",
       "4:memory:/box\n",
       {{"memory/box/memory.limit_in_bytes", "9223372036854771712\n"}},
       9223372036854771712u},
      {"version 1, a controller that is not memory",
       "4:memoryless:/box\n",
       {{"memory/box/memory.limit_in_bytes", "5\n"}},
       NoLimit},
      {"hybrid: the lower of both versions",
       "4:memory:/v1\n0::/v2\n",
       {{"memory/v1/memory.limit_in_bytes", "50000\n"}, {"v2/memory.max", "40000\n"}},
       40000},
      {"what is not a number sets no limit",
       "0::/g\n",
       {{"g/memory.max", "lots\n"}, {"memory.max", "12x\n"}},
       NoLimit},
      {"no limit files", "0::/g\n", {}, NoLimit},
      {"a malformed line", "garbage\n", {{"memory.max", "1\n"}}, NoLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoot root;
    ASSERT_FALSE(root.path().empty());
    root.Write("proc/self/cgroup", c.cgroup);
    for (const auto& [path, text] : c.files) root.Write("sys/fs/cgroup/" + path, text);
    EXPECT_EQ(ControlGroupMemoryLimit(root.path()), c.limit);
  }
}

TEST(ControlGroupMemoryLimit, NothingReadableSetsNoLimit) {
  FakeRoot root;
  EXPECT_EQ(ControlGroupMemoryLimit(root.path()), NoLimit);
}

TEST(MemoryLimit, NeverMoreThanThePhysicalMemory) {
  const auto physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // This reads the real machine, whose groups may set any limit, so only the bounds can be
  // checked.
  const std::uint64_t limit = MemoryLimit();
  EXPECT_GT(limit, 0u);
  EXPECT_LE(limit, physical);
}

// The tightest CPU quota from the group up to the root counts, in whole
// cores rounded up; only version 2 sets one.
TEST(ControlGroupCores, TheTightestQuotaFromTheGroupUpToTheRoot) {
  // Each file holds a quota and a period: 250000 / 100000 is 2.5 cores, so 3. From a/b/c the way
  // up meets 8 cores, no limit, then 2.5, and the least counts.
  const std::map<std::string, std::string> tree = {
      {"a/cpu.max", "250000 100000\n"},
      {"a/b/cpu.max", "max 100000\n"},
      {"a/b/c/cpu.max", "800000 100000\n"},
      {"x/cpu.max", "50000 100000\n"},
  };
  struct Case {
    const char* cgroup;
    unsigned cores;
  };
  const Case cases[] = {
      {"0::/a/b/c\n", 3},                        // 2.5 cores above it, rounded up
      {"0::/a/b\n", 3},                          // no limit of its own
      {"0::/x\n", 1},                            // half a core is one
      {"0::/\n", 0},                             // the root has none
      {"12:cpu,cpuacct:/a\n11:memory:/a\n", 0},  // version 1 only
      {"1:name=systemd:/x\n0::/a/b/c\n", 3},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cgroup);
    FakeRoot root;
    root.Write("proc/self/cgroup", c.cgroup);
    for (const auto& [path, text] : tree) root.Write("sys/fs/cgroup/" + path, text);
    EXPECT_EQ(ControlGroupCores(root.path()), c.cores);
  }
}

TEST(UsableCores, AtLeastOneAndNoMoreThanTheAffinity) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // The count may be below the affinity mask's, so equality is not asked for.
  const unsigned cores = UsableCores();
  EXPECT_GE(cores, 1u);
  EXPECT_LE(cores, static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace quorvane
