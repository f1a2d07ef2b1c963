#include "media/pipeline/worker_plan.h"

#include <algorithm>
#include <cstdint>

namespace media {

namespace {

// More workers than the input can feed only hold memory (see the README's
// speed section for the measurements behind this bound).
constexpr unsigned kMostWorkers = 6;

// Frames waiting for a worker: enough that a worker that finishes finds the
// next one while the caller reads and fills the one after, and, for small
// frames, enough to keep every worker busy through the caller's 2 ms pause
// between two readiness questions (the pump's kReadinessPause); bounded in
// bytes.
constexpr std::size_t kFewestQueued = 2;
constexpr std::size_t kMostQueued = 256;
constexpr double kQueuedBytes = 32 << 20;
// Packets that may wait for an earlier, slower one: a worker that is late by
// a frame or two must not stall all the others.
constexpr std::size_t kWindowPerWorker = 2;

// Bytes per pixel: a BGRA frame; a packet at most (random bytes in all four
// channels give the largest of every kind of frame measured, 7.2).
constexpr double kFrameBytes = 4;
constexpr double kPacketBytes = 8;
// An encoder's own memory, whatever the size: one slice's samples and levels.
constexpr double kEncoderBytes = 64 << 10;
// Address space that each thread maps beyond what it allocates: its stack
// and its guard page, as the entry confines every thread.
constexpr double kThreadAddressSpace = kThreadStackBytes + (64 << 10);

std::size_t queueFor(long pixels) {
  const auto fit = static_cast<std::size_t>(std::max<double>(1, kQueuedBytes / (kFrameBytes * pixels)));
  return std::clamp(fit, kFewestQueued, kMostQueued);
}

// Packets whose buffers a run holds at most: one per frame in the window,
// as a late worker's frame may hold back every later packet (the buffers
// circulate, so there are never more); a single worker's come in order and
// each is in the movie before the next, so it holds one.
double packetsHeld(const WorkerPlan& plan) {
  return plan.workers == 1 ? 1 : static_cast<double>(plan.windowSlots);
}

// What a run holds at most: a frame per queued slot and per worker, the pool
// buffer the caller fills and the frame it reads the input into; the
// packets; and the encoders.
double heldBytes(const WorkerPlan& plan, long pixels) {
  const double frames = (plan.queuedFrames + plan.workers + 2) * kFrameBytes;
  return (frames + packetsHeld(plan) * kPacketBytes) * pixels + plan.workers * kEncoderBytes;
}

// Half of the memory is the producer's and the system's; beyond it the run
// would only end in the kernel's out-of-memory killer.
bool fits(const WorkerPlan& plan, long pixels, const ProcessLimits& limits) {
  const double held = heldBytes(plan, pixels);
  const double threads = plan.workers + 2.0;  // and the caller's, the finisher
  return held <= limits.memoryBytes / 2 && held + threads * kThreadAddressSpace <= limits.addressSpaceBytes;
}

}  // namespace

WorkerPlan planWorkers(WorkerPlan asked, int width, int height, const ProcessLimits& limits) {
  const long pixels = static_cast<long>(width) * height;
  WorkerPlan plan;
  plan.queuedFrames = queueFor(pixels);
  plan.workers = asked.workers > 0 ? asked.workers : std::min(std::max(1u, limits.cores) + 1, kMostWorkers);
  for (; plan.workers > 0; --plan.workers) {
    plan.windowSlots = kWindowPerWorker * plan.workers + plan.queuedFrames;
    if (fits(plan, pixels, limits)) return plan;
  }
  return WorkerPlan{};
}

}  // namespace media
