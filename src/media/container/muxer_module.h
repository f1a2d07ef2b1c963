#pragma once

#include <memory>

#include "media/base/error.h"
#include "media/muxer.h"
#include "media/video_format.h"

namespace media {

// libavformat's muxer, from the module (media/libav) that the process loads
// the first time it is asked for one rather than at its start: the module
// brings FFmpeg's libraries, over a hundred with theirs, which the dynamic
// loader would otherwise map before main could take a single signal. The
// module is found beside the binary that runs (the build folder), or in
// lib/<architecture>/tabrisk of its prefix (an install).
std::unique_ptr<Muxer> openMuxer(const VideoFormat& format, MuxerOutput& output, ErrorRef& failure);

}  // namespace media
