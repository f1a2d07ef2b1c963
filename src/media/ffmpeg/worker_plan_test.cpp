/*
 * Checks planWorkers against made-up machines, so the results do not depend on the one running the
 * tests. One test covers the default and requested counts where memory is ample, the other how
 * plans shrink, down to no workers, under tight limits.
 */
#include "media/ffmpeg/worker_plan.h"

#include <gtest/gtest.h>

#include <limits>

namespace media {
namespace {

// An infinite limit passes every comparison, which leaves memory as the only bound.
constexpr long double kNone = std::numeric_limits<long double>::infinity();
constexpr long double kGiB = 1024.0L * 1024 * 1024;

ProcessLimits machine(unsigned cores, long double memory, long double addressSpace = kNone) {
  return ProcessLimits{cores, memory, addressSpace};
}

TEST(PlanWorkers, GivesEachCoreAContextUpToWhatTheInputCanFeed) {
  const ProcessLimits big = machine(15, 24 * kGiB);
  for (const auto& [width, height] : {std::pair{64, 64}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    const WorkerPlan plan = planWorkers({}, width, height, big);
    // Fifteen cores and one more would give 16, which the planner caps at 8.
    EXPECT_EQ(plan.workers, 8u) << width;
    EXPECT_EQ(plan.threadsPerWorker, 1) << width;
    // Every worker can have a frame of its own in flight, and a late one
    // leaves room for the others' packets.
    EXPECT_GE(plan.windowSlots, plan.workers + plan.queuedFrames) << width;
  }
  const WorkerPlan two = planWorkers({}, 1920, 1080, machine(2, 24 * kGiB));
  // One context per core and one more: 2 + 1, below the cap.
  EXPECT_EQ(two.workers, 3u);
  EXPECT_EQ(two.threadsPerWorker, 1);
  const WorkerPlan asked = planWorkers({3, 2}, 1920, 1080, big);
  EXPECT_EQ(asked.workers, 3u);
  EXPECT_EQ(asked.threadsPerWorker, 2);
}

TEST(PlanWorkers, PlansWithinTheLowestLimitOfMemoryAndAddressSpace) {
  struct Case {
    const char* name;
    ProcessLimits limits;
  };
  const Case cases[] = {
      {"a cgroup of 1 GiB", machine(15, 1 * kGiB)},
      {"600 MB of address space", machine(15, 24 * kGiB, 0.6L * 1000 * 1000 * 1000)},
      {"1 GB of address space", machine(15, 24 * kGiB, 1.0L * 1000 * 1000 * 1000)},
  };
  const WorkerPlan unlimited = planWorkers({}, 1920, 1080, machine(15, 24 * kGiB));
  for (const auto& c : cases) {
    // At 1080p a plan of w single-threaded workers holds 46w + 52 bytes a pixel. Half of 1 GiB
    // takes four workers (about 489 MB) but not five (about 585 MB). In 600 MB of address space
    // two would need about 600.6 MB with their threads, so one is left.
    const WorkerPlan plan = planWorkers({}, 1920, 1080, c.limits);
    EXPECT_GE(plan.workers, 1u) << c.name;
    EXPECT_LT(plan.workers * static_cast<unsigned>(plan.threadsPerWorker),
              unlimited.workers * static_cast<unsigned>(unlimited.threadsPerWorker))
        << c.name;
    // A limit never raises the plan, asked for or not.
    const WorkerPlan asked = planWorkers({12, 4}, 1920, 1080, c.limits);
    EXPECT_LE(asked.workers, plan.workers) << c.name;
  }
  // A 40000 x 40000 context alone needs some 40 TB.
  EXPECT_EQ(planWorkers({}, 40000, 40000, machine(15, 24 * kGiB)).workers, 0u);
  // A requested count is only where the search starts; it counts down to zero as well.
  EXPECT_EQ(planWorkers({4, 1}, 40000, 40000, machine(15, 24 * kGiB)).workers, 0u);
  // Here the threads decide: one worker and the two others reserve 3 x 72 MiB, far beyond 1 MiB.
  EXPECT_EQ(planWorkers({}, 64, 64, machine(15, 24 * kGiB, 1 << 20)).workers, 0u);
}

}  // namespace
}  // namespace media
