#include "media/pipeline/worker_plan.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

namespace media {
namespace {

constexpr double kNone = std::numeric_limits<double>::infinity();
constexpr double kGiB = 1024.0 * 1024 * 1024;

ProcessLimits machine(unsigned cores, double memory, double addressSpace = kNone) {
  return ProcessLimits{cores, memory, addressSpace};
}

// With memory to spare the size does not change the plan; the cores and
// what the input can feed do.
TEST(PlanWorkers, GivesEachCoreAWorkerUpToWhatTheInputCanFeed) {
  const ProcessLimits big = machine(15, 24 * kGiB);
  const unsigned many = planWorkers({}, 1920, 1080, big).workers;
  EXPECT_GT(many, 1u);
  EXPECT_LE(many, 15u + 1);
  for (const auto& [width, height] : {std::pair{64, 64}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    const WorkerPlan plan = planWorkers({}, width, height, big);
    EXPECT_EQ(plan.workers, many) << width;
    // Every worker can have a frame of its own in flight, and a late one
    // leaves room for the others' packets.
    EXPECT_GE(plan.windowSlots, plan.workers + plan.queuedFrames) << width;
  }
  // One more than the cores, for the time the caller waits on its input.
  EXPECT_EQ(planWorkers({}, 1920, 1080, machine(2, 24 * kGiB)).workers, 3u);
  EXPECT_EQ(planWorkers({}, 1920, 1080, machine(1, 24 * kGiB)).workers, 2u);
  EXPECT_EQ(planWorkers({3}, 1920, 1080, big).workers, 3u);
}

TEST(PlanWorkers, PlansWithinTheLowestLimitOfMemoryAndAddressSpace) {
  struct Case {
    const char* name;
    ProcessLimits limits;
  };
  const Case cases[] = {
      {"a cgroup of 300 MB", machine(15, 300 << 20)},
      {"170 MB of address space", machine(15, 24 * kGiB, 0.17 * 1000 * 1000 * 1000)},
      {"250 MB of address space", machine(15, 24 * kGiB, 0.25 * 1000 * 1000 * 1000)},
  };
  const WorkerPlan unlimited = planWorkers({}, 1920, 1080, machine(15, 24 * kGiB));
  for (const auto& c : cases) {
    const WorkerPlan plan = planWorkers({}, 1920, 1080, c.limits);
    EXPECT_GE(plan.workers, 1u) << c.name;
    EXPECT_LT(plan.workers, unlimited.workers) << c.name;
    // A limit never raises the plan, asked for or not.
    const WorkerPlan asked = planWorkers({12}, 1920, 1080, c.limits);
    EXPECT_LE(asked.workers, plan.workers) << c.name;
  }
  // What a container's memory holds, and what it cannot, told at the start.
  for (const auto& [megabytes, width, height, fits] :
       {std::tuple{256, 1920, 1080, true}, std::tuple{512, 3840, 2160, true}, std::tuple{64, 1920, 1080, false},
        std::tuple{128, 3840, 2160, false}}) {
    const double bytes = static_cast<double>(megabytes) * (1 << 20);
    const WorkerPlan plan = planWorkers({}, width, height, machine(15, bytes));
    EXPECT_EQ(plan.workers > 0, fits) << width << "x" << height << " in " << megabytes << " MB";
  }
  // A 40000 x 40000 frame and its packet alone need some 20 GB.
  EXPECT_EQ(planWorkers({}, 40000, 40000, machine(15, 24 * kGiB)).workers, 0u);
  EXPECT_EQ(planWorkers({4}, 40000, 40000, machine(15, 24 * kGiB)).workers, 0u);
  EXPECT_EQ(planWorkers({}, 64, 64, machine(15, 24 * kGiB, 1 << 20)).workers, 0u);
}

}  // namespace
}  // namespace media
