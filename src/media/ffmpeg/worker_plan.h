#pragma once

namespace media {

// How many encoding workers, each with its own encoder context, and how many
// slice threads each context uses. Zero fields are left to planWorkers.
struct WorkerPlan {
  unsigned workers = 0;
  int threadsPerWorker = 0;
};

// Every encoder context holds a worst-case packet buffer and a 10-bit frame
// (about 52 MB at 1080p, 210 MB at 4K). Small frames get one single-threaded
// context per core, and one more for the time the caller's thread waits on
// its input. From 1080p on, one context per two cores, each with slice
// threads, keeps the cores almost as busy for half the memory. No more
// contexts than half of the machine's memory holds: none at all, for a frame
// too large for it.
WorkerPlan planWorkers(WorkerPlan asked, int width, int height);

}  // namespace media
