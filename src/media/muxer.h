#pragma once

#include <cstddef>
#include <cstdint>

#include "media/base/error.h"
#include "media/video_format.h"

namespace media {

// Where a muxer writes: the movie file's own descriptor, each of whose calls
// the movie file checks. Each answers as libavformat's I/O does: what it did,
// or a negated errno.
class MuxerOutput {
 public:
  virtual int write(const std::uint8_t* data, int size) = 0;
  virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
  virtual std::int64_t size() = 0;

 protected:
  ~MuxerOutput() = default;
};

// What each step of a movie's container says failed.
inline constexpr const char* kWritingTheHeader = "writing the movie header";
inline constexpr const char* kWritingAFrame = "writing a frame into the movie";
inline constexpr const char* kWritingTheIndex = "writing the movie index";

// The QuickTime container of one ProRes 4444 track with alpha, of the
// format's size and colour: libavformat's mov muxer, in a module of its own
// (media/libav) that the process loads only once it can take signals.
class Muxer {
 public:
  virtual ~Muxer() = default;
  // The track's time scale is the frames' timescale, in which each frame
  // lasts `frameDuration`: 1 for a whole number of frames a second, 1001 for
  // NTSC's 30000/1001 and its kind.
  virtual ErrorRef writeHeader(std::int32_t timescale, std::int32_t frameDuration) = 0;
  // A frame's packet at `pts`, in units of 1/timescale; the bytes stay the
  // caller's.
  virtual ErrorRef writePacket(const std::uint8_t* data, std::size_t size, std::int64_t pts) = 0;
  // The index, and every byte flushed to the output.
  virtual ErrorRef writeTrailer() = 0;
};

// The module's one entry, by the name kOpenMuxer: a muxer that writes to
// `output`, which outlives it, or null and why not in `failure`. The name
// changes with the interface, so that a module of another build is refused
// rather than called.
using OpenMuxer = Muxer* (*)(const VideoFormat& format, MuxerOutput& output, ErrorRef& failure);
inline constexpr const char* kOpenMuxer = "tabriskOpenMuxer2";

}  // namespace media
