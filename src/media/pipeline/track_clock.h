#pragma once

#include <cstdint>

#include "media/base/error.h"
#include "media/media_time.h"

namespace media {

// The track's time rule. A frame's time becomes its pts: a count of the
// track's units (1 / its timescale, or else the first frame's) from the
// session's start.
// Only exact times that rise from frame to frame are taken; nothing is
// rounded. Not thread-safe: its owner synchronizes.
class TrackClock {
 public:
  // Before the first frame; positive.
  void setTimescale(std::int32_t timescale) { timescale_ = timescale; }
  void startSession(MediaTime start);
  // Sets *pts and makes it the last time, or refuses the time with the reason.
  ErrorRef take(MediaTime time, std::int64_t* pts);
  // The one set, or the first frame's; before either, the session's, 1 at least.
  std::int32_t timescale() const;
  // The one set, or 0 while the first frame is still to give it.
  std::int32_t setTimescale() const { return timescale_; }

 private:
  bool started_ = false;
  MediaTime start_ = kMediaTimeZero;
  std::int32_t timescale_ = 0;
  std::int64_t last_ = -1;
};

}  // namespace media
