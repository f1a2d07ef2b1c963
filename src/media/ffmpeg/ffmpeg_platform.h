#pragma once

#include <memory>

#include "media/asset_writer.h"
#include "media/pipeline/worker_plan.h"

namespace media {

struct FFmpegPlatformOptions {
  // Zero fields: as many as this process's cores and the frame size call for.
  WorkerPlan plan;
};

// The media platform: our own ProRes 4444 encoder (media/prores) in the
// pipeline of workers (media/pipeline), libavformat's QuickTime muxer
// (media/container), and a file that appears only when whole (media/output).
std::unique_ptr<MediaPlatform> makeFFmpegPlatform(FFmpegPlatformOptions options = {});

}  // namespace media
