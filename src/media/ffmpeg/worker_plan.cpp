#include "media/ffmpeg/worker_plan.h"

#include <sched.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <climits>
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

// What one encoder context holds for a frame, a pixel at a time: its 10-bit
// frame (four planes of two bytes) and libavcodec's worst-case packet (about
// eighteen bytes with alpha).
constexpr long double kContextBytesPerPixel = 26;
// BGRA frames that the pool may hold at once, at most.
constexpr long double kPooledFrames = 8;

// Contexts that fit in half of the machine's memory next to the pooled
// frames; the other half is the producer's and the system's. Beyond that
// the run would only end in the kernel's out-of-memory killer.
unsigned affordableContexts(long pixels) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return UINT_MAX;
  const long double half = static_cast<long double>(info.totalram) * info.mem_unit / 2;
  const long double left = half - kPooledFrames * 4 * pixels;
  if (left <= 0) return 0;
  return static_cast<unsigned>(std::min<long double>(UINT_MAX, left / (kContextBytesPerPixel * pixels)));
}

}  // namespace

WorkerPlan planWorkers(WorkerPlan asked, int width, int height) {
  const unsigned cores = usableCores();
  const bool sliced = static_cast<long>(width) * height >= kSlicedFromPixels;
  WorkerPlan plan;
  plan.workers = asked.workers > 0 ? asked.workers : sliced ? std::max(2u, cores / 2) : cores + 1;
  plan.workers = std::min(plan.workers, affordableContexts(static_cast<long>(width) * height));
  if (plan.workers == 0) return plan;
  // Half as many threads again as cores: a context's serial part leaves
  // room for another's slices.
  const int spread = static_cast<int>((3 * cores + 2 * plan.workers - 1) / (2 * plan.workers));
  plan.threadsPerWorker = asked.threadsPerWorker > 0 ? asked.threadsPerWorker : sliced ? std::max(1, spread) : 1;
  return plan;
}

}  // namespace media
