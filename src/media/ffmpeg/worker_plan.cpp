#include "media/ffmpeg/worker_plan.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace media {

namespace {

constexpr long kSlicedFromPixels = 2'000'000;

// The cores this process may run on (its affinity, as taskset or a container
// sets it), not those of the machine.
unsigned usableCores() {
  cpu_set_t cpus;
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

WorkerPlan planWorkers(WorkerPlan asked, int width, int height) {
  const unsigned cores = usableCores();
  const bool sliced = static_cast<long>(width) * height >= kSlicedFromPixels;
  WorkerPlan plan;
  plan.workers = asked.workers > 0 ? asked.workers : sliced ? std::max(2u, (cores + 1) / 2) : cores + 1;
  // Half as many threads again as cores: a context's serial part leaves
  // room for another's slices.
  const int spread = static_cast<int>((3 * cores + 2 * plan.workers - 1) / (2 * plan.workers));
  plan.threadsPerWorker = asked.threadsPerWorker > 0 ? asked.threadsPerWorker : sliced ? std::max(1, spread) : 1;
  return plan;
}

}  // namespace media
