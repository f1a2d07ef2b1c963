#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace media {

// What this process may use, whoever set the limits. Bytes are doubles,
// which hold every count up to 2^53 (8 PiB) exactly and an absent limit as
// infinity, and plan alike on every architecture.
struct ProcessLimits {
  unsigned cores = 1;             // its CPU affinity, as taskset or a container sets it
  double memoryBytes = 0;         // the machine's memory, or its cgroup's limit if lower
  double addressSpaceBytes = 0;   // left under RLIMIT_AS; infinite without one
};

ProcessLimits currentProcessLimits();

// The stack of every thread the process starts (the encoders keep their
// scratch on the heap), as the entry sets it with
// media::confineEveryNewThread(); the plan counts it.
inline constexpr std::size_t kThreadStackBytes = 1 << 20;

// The lowest memory limit of a cgroup and its ancestors (cgroup v2's
// memory.max, v1's memory.limit_in_bytes), given the file systems' root and
// the text of /proc/self/cgroup; infinite when none is set.
double cgroupMemoryLimit(const std::filesystem::path& root, std::string_view membership);

}  // namespace media
