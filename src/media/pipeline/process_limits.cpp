/*
 * Asks the kernel how many cores, how much memory and how much address space this process may use.
 * A memory limit that is absent or unreadable becomes infinity, so limits from several sources
 * combine by a plain minimum and a missing one drops out.
 */
#include "media/pipeline/process_limits.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

#include "media/base/machine_memory.h"

namespace media {

namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

unsigned usableCores() {
  cpu_set_t cpus;
  // The call fails when the kernel's CPU mask is larger than cpu_set_t; the thread library's count
  // then stands in, and as that may be 0, it is raised to 1.
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// A number of bytes, or no limit for "max" and anything unreadable.
double limitIn(const std::filesystem::path& file) {
  std::ifstream in(file);
  double bytes = 0;
  // A missing file and the word "max" both fail to parse, and 0 is treated alike.
  if (in >> bytes && bytes > 0) return bytes;
  return kNoLimit;
}

// The limit files of a cgroup and of every ancestor up to the root.
double lowestUpwards(std::filesystem::path folder, const std::filesystem::path& top,
                          const char* file) {
  double lowest = kNoLimit;
  for (;;) {
    lowest = std::min(lowest, limitIn(folder / file));
    // The top folder's own file is read before the walk stops. The other two conditions end the
    // loop at the file system's root if the walk never meets top.
    if (folder == top || !folder.has_relative_path() || folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return lowest;
}

std::string textOf(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What RLIMIT_AS leaves beyond what the process maps already.
double addressSpaceLeft() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  statm >> pages;
  const double used = pages * static_cast<double>(::sysconf(_SC_PAGESIZE));
  // Usage can exceed a limit that was lowered later, so the rest stops at 0.
  return std::max<double>(0, static_cast<double>(limit.rlim_cur) - used);
}

}  // namespace

double cgroupMemoryLimit(const std::filesystem::path& root, std::string_view membership) {
  double lowest = kNoLimit;
  std::istringstream lines{std::string(membership)};
  for (std::string line; std::getline(lines, line);) {
    // "<id>:<controllers>:<path>"; v2 has id 0 and no controllers.
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // Without its leading slash the path can be appended; joining an absolute path would discard
    // top.
    const std::filesystem::path relative = std::filesystem::path(line.substr(second + 1)).relative_path();
    if (controllers.empty()) {
      // The v2 hierarchy is mounted at the root, or under "unified" beside v1; whichever is absent
      // adds no limit.
      for (const auto& top : {root, root / "unified"}) {
        lowest = std::min(lowest, lowestUpwards(top / relative, top, "memory.max"));
      }
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      const auto top = root / "memory";
      lowest = std::min(lowest, lowestUpwards(top / relative, top, "memory.limit_in_bytes"));
    }
  }
  return lowest;
}

ProcessLimits currentProcessLimits() {
  ProcessLimits limits;
  limits.cores = usableCores();
  // The minimum with the machine's memory also absorbs the huge number by which v1 says
  // "unlimited".
  limits.memoryBytes =
      std::min(machineMemory().ram, cgroupMemoryLimit("/sys/fs/cgroup", textOf("/proc/self/cgroup")));
  limits.addressSpaceBytes = addressSpaceLeft();
  return limits;
}

}  // namespace media
