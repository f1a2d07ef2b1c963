#pragma once

#include <cstddef>

#include "media/ffmpeg/process_limits.h"

namespace media {

// How the encoding is spread: workers, each with its own encoder context and
// its slice threads, and how many frames and packets may wait between them.
// Zero workers or threads in what is asked are left to planWorkers.
struct WorkerPlan {
  unsigned workers = 0;
  int threadsPerWorker = 0;
  std::size_t queuedFrames = 0;  // appended, not yet taken by a worker
  std::size_t windowSlots = 0;   // encoded, waiting for an earlier frame's packet
};

// Every encoder context holds a 10-bit frame and prores_ks's own working
// memory (about 39 MB at 1080p, 150 MB at 4K). With the fixed quantiser one
// context converts and encodes about 41 million pixels a second on one core,
// so slice threads no longer pay: each context is single-threaded, one per
// core and one more for the time the caller's thread waits on its input, and
// no more than the input can feed (about 1.3 GB of frames a second through a
// pipe, at most), as more would only hold memory. The plan counts the frames
// and packets that may wait as well, and holds no more contexts than half of
// the memory the process may use takes, nor than its address space takes
// with each thread's stack and heap: none at all, for a frame too large for
// it.
WorkerPlan planWorkers(WorkerPlan asked, int width, int height, const ProcessLimits& limits);

inline WorkerPlan planWorkers(WorkerPlan asked, int width, int height) {
  return planWorkers(asked, width, height, currentProcessLimits());
}

}  // namespace media
