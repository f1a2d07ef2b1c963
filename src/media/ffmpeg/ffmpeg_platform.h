#pragma once

#include <memory>

#include "media/asset_writer.h"

namespace media {

struct FFmpegPlatformOptions {
  // Encoding threads; 0 means one per core.
  unsigned workers = 0;
};

// The media platform on libavcodec's ProRes encoder and libavformat's
// QuickTime muxer.
std::unique_ptr<MediaPlatform> makeFFmpegPlatform(FFmpegPlatformOptions options = {});

}  // namespace media
