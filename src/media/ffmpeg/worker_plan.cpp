#include "media/ffmpeg/worker_plan.h"

#include <algorithm>
#include <cstdint>

namespace media {

namespace {

// Contexts that a pipe's 1.3 GB/s of frames keeps busy at 41 million pixels
// (166 MB of frames) a second each; measured at 1080p on fifteen cores, more
// gained nothing.
constexpr unsigned kMostContexts = 8;

// Frames waiting for a worker: enough that a worker that finishes finds the
// next one while the caller reads and fills the one after, and, for small
// frames, enough to keep every worker busy through the caller's 2 ms pause
// between two readiness questions (the pump's kReadinessPause); bounded in
// bytes.
constexpr std::size_t kFewestQueued = 4;
constexpr std::size_t kMostQueued = 256;
constexpr long double kQueuedBytes = 32 << 20;
// Packets that may wait for an earlier, slower one: a worker that is late by
// a frame or two must not stall all the others.
constexpr std::size_t kWindowPerWorker = 2;

// Bytes per pixel: a BGRA frame; the encoder's 10-bit frame (four planes of
// two bytes); the packet that libavcodec allocates for the worst case with
// alpha; a finished packet, shrunk to what it holds (7.2 measured on random
// bytes in all four channels).
constexpr long double kFrameBytes = 4;
constexpr long double kPlanesBytes = 8;
constexpr long double kPacketBytes = 18;
constexpr long double kFinishedPacketBytes = 8;
// Address space that each thread maps beyond what it uses: its stack and an
// arena of the allocator.
constexpr long double kThreadAddressSpace = (8 + 64) << 20;

std::size_t queueFor(long pixels) {
  const auto fit = static_cast<std::size_t>(std::max<long double>(1, kQueuedBytes / (kFrameBytes * pixels)));
  return std::clamp(fit, kFewestQueued, kMostQueued);
}

// What the plan holds at most: a context and the packet it is making per
// worker, a frame per worker and per queued slot and one being filled, and a
// finished packet per window slot.
long double heldBytes(const WorkerPlan& plan, long pixels) {
  const long double contexts = plan.workers * (kPlanesBytes + kPacketBytes);
  const long double frames = (plan.queuedFrames + plan.workers + 1) * kFrameBytes;
  const long double packets = plan.windowSlots * kFinishedPacketBytes;
  return (contexts + frames + packets) * pixels;
}

// Half of the memory is the producer's and the system's; beyond it the run
// would only end in the kernel's out-of-memory killer.
bool fits(const WorkerPlan& plan, long pixels, const ProcessLimits& limits) {
  const long double held = heldBytes(plan, pixels);
  const long double threads = plan.workers * plan.threadsPerWorker + 2.0L;  // and the caller's, the finisher
  return held <= limits.memoryBytes / 2 && held + threads * kThreadAddressSpace <= limits.addressSpaceBytes;
}

}  // namespace

WorkerPlan planWorkers(WorkerPlan asked, int width, int height, const ProcessLimits& limits) {
  const long pixels = static_cast<long>(width) * height;
  WorkerPlan plan;
  plan.queuedFrames = queueFor(pixels);
  plan.workers = asked.workers > 0 ? asked.workers : std::min(std::max(1u, limits.cores) + 1, kMostContexts);
  // As many contexts as fit, with as many of the threads asked for as still fit.
  for (; plan.workers > 0; --plan.workers) {
    plan.windowSlots = kWindowPerWorker * plan.workers + plan.queuedFrames;
    for (plan.threadsPerWorker = std::max(1, asked.threadsPerWorker); plan.threadsPerWorker > 0;
         --plan.threadsPerWorker) {
      if (fits(plan, pixels, limits)) return plan;
    }
  }
  return WorkerPlan{};
}

}  // namespace media
