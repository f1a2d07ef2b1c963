#pragma once

#include <memory>

#include "media/asset_writer.h"
#include "media/output/unfinished_files.h"
#include "media/pipeline/worker_plan.h"

namespace media {

struct PlatformOptions {
  // Zero fields: as many as this process's cores and the frame size call for.
  WorkerPlan plan;
};

// The media platform: our own ProRes 4444 encoder (media/prores) in the
// pipeline of workers (media/pipeline), libavformat's QuickTime muxer
// (media/container), and a file that appears only when whole (media/output).
//
// Its two ways in, both for the entry alone: the platform that the stages
// are handed, and what the process must call on its way out, whatever ends
// it, from a signal handler too: media::discardUnfinishedMovies().
std::unique_ptr<MediaPlatform> makePlatform(PlatformOptions options = {});

}  // namespace media
