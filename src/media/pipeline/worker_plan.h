#pragma once

#include <cstddef>

#include "media/pipeline/process_limits.h"

namespace media {

// How the encoding is spread: workers, each with its own encoder, and how
// many frames and packets may wait between them. Zero workers in what is
// asked are left to planWorkers.
struct WorkerPlan {
  unsigned workers = 0;
  std::size_t queuedFrames = 0;  // appended, not yet taken by a worker
  std::size_t windowSlots = 0;   // appended, not yet in the movie
};

// An encoder holds only a slice's scratch, so what memory holds is the
// frames that wait or are being encoded, the caller's, and the packets on
// their way into the movie. One worker per core and one more, for the time
// the caller's thread waits on its input, and no more than the input can
// feed. The plan
// holds no more workers than half of the memory the process may use takes,
// nor than its address space takes with each thread's stack and heap: none
// at all, for a frame too large for it.
WorkerPlan planWorkers(WorkerPlan asked, int width, int height, const ProcessLimits& limits);

inline WorkerPlan planWorkers(WorkerPlan asked, int width, int height) {
  return planWorkers(asked, width, height, currentProcessLimits());
}

}  // namespace media
