#pragma once

#include <memory>

#include "media/asset_writer.h"
#include "media/output/unfinished_files.h"
#include "media/pipeline/worker_plan.h"
#include "media/prores/kernels.h"

namespace media {

struct PlatformOptions {
  // Zero fields: as many as this process's cores and the frame size call for.
  WorkerPlan plan;
  // The instruction sets whose kernels the encoders may take (the most
  // capable the machine runs), so that the tests can hold the whole pipeline
  // to each.
  prores::InstructionSetMask instructionSets = prores::kEveryInstructionSet;
};

// The media platform: our own ProRes 4444 encoder (media/prores) in the
// pipeline of workers (media/pipeline), libavformat's QuickTime muxer
// (media/container), and a file that appears only when whole (media/output).
//
// Its ways in, all for the entry alone: the platform that the stages are
// handed, what the process sets for its threads at the start, and what it
// must call on its way out, whatever ends it, from a signal handler too:
// media::discardUnfinishedMovies().
std::unique_ptr<MediaPlatform> makePlatform(PlatformOptions options = {});

// For the whole process, before its first thread: every thread started
// from now on maps a stack of kThreadStackBytes and takes no arena of the
// allocator's own (each reserves 64 MiB of address space; the threads
// allocate little, and rarely), so that the worker plan's count of address
// space holds. The caller's thread is the shell's to size.
void confineEveryNewThread();

}  // namespace media
