#pragma once

#include <memory>

#include "media/asset_writer.h"
#include "media/ffmpeg/worker_plan.h"

namespace media {

struct FFmpegPlatformOptions {
  // Zero fields: as many as this process's cores and the frame size call for.
  WorkerPlan plan;
};

// The media platform on libavcodec's ProRes encoder and libavformat's
// QuickTime muxer.
std::unique_ptr<MediaPlatform> makeFFmpegPlatform(FFmpegPlatformOptions options = {});

}  // namespace media
