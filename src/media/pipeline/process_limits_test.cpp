/*
 * Builds a small cgroup tree in a temporary folder and checks which limit wins for different
 * membership texts, apart from the machine's own cgroups.
 */
#include "media/pipeline/process_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "child_process.h"

namespace media {
namespace {

namespace fs = std::filesystem;

TEST(CgroupMemoryLimit, TakesTheLowestLimitOfTheCgroupAndItsAncestors) {
  TempDir root;
  const fs::path top = root.path();
  fs::create_directories(top / "user.slice/session/job");
  writeFile(top / "user.slice/memory.max", "2147483648\n");
  writeFile(top / "user.slice/session/memory.max", "max\n");
  writeFile(top / "user.slice/session/job/memory.max", "4294967296\n");
  fs::create_directories(top / "memory/docker/abc");
  writeFile(top / "memory/docker/memory.limit_in_bytes", "9223372036854771712\n");
  writeFile(top / "memory/docker/abc/memory.limit_in_bytes", "536870912\n");
  fs::create_directories(top / "unified/box");
  writeFile(top / "unified/box/memory.max", "1073741824\n");

  // The job's own 4 GiB gives way to the 2 GiB two levels up; "max" in between counts as none.
  EXPECT_EQ(cgroupMemoryLimit(top, "0::/user.slice/session/job\n"), 2147483648.0);
  EXPECT_EQ(cgroupMemoryLimit(top, "0::/user.slice/session\n"), 2147483648.0);
  EXPECT_EQ(cgroupMemoryLimit(top, "5:cpu,memory:/docker/abc\n0::/\n"), 536870912.0);
  EXPECT_EQ(cgroupMemoryLimit(top, "4:memory:/docker\n"), 9223372036854771712.0);
  // The v1 folder does not exist, so the 1 GiB found under "unified" decides.
  EXPECT_EQ(cgroupMemoryLimit(top, "4:memory:/elsewhere\n0::/box\n"), 1073741824.0);  // hybrid
  EXPECT_TRUE(std::isinf(cgroupMemoryLimit(top, "0::/\n")));
  // The folder has a memory limit, but a line for another controller must not lead to it.
  EXPECT_TRUE(std::isinf(cgroupMemoryLimit(top, "3:cpuset:/docker/abc\n")));
  EXPECT_TRUE(std::isinf(cgroupMemoryLimit(top, "")));
}

}  // namespace
}  // namespace media
