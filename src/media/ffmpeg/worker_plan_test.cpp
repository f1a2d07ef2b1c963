#include "media/ffmpeg/worker_plan.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(PlanWorkers, KeepsEveryCoreBusyAndNeverPlansBeyondTheMachinesMemory) {
  const WorkerPlan small = planWorkers({}, 640, 360);
  EXPECT_GE(small.workers, 2u);
  EXPECT_EQ(small.threadsPerWorker, 1);
  const WorkerPlan large = planWorkers({}, 3840, 2160);
  EXPECT_GE(large.workers, 1u);
  EXPECT_LE(large.workers, small.workers);
  EXPECT_GE(large.workers * static_cast<unsigned>(large.threadsPerWorker), small.workers - 1);
  const WorkerPlan asked = planWorkers({3, 2}, 1920, 1080);
  EXPECT_EQ(asked.workers, 3u);
  EXPECT_EQ(asked.threadsPerWorker, 2);
  // A 40000 x 40000 context alone needs some 40 TB.
  EXPECT_EQ(planWorkers({}, 40000, 40000).workers, 0u);
  EXPECT_EQ(planWorkers({4, 1}, 40000, 40000).workers, 0u);
}

}  // namespace
}  // namespace media
