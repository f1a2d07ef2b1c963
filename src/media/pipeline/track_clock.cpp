/*
 * Turns each frame's time into a whole count of track units since the session start, and refuses a
 * time that would need rounding or does not rise. A refused time leaves last_ as it was.
 */
#include "media/pipeline/track_clock.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

namespace media {

namespace {

__extension__ using Wide = __int128;

ErrorRef refused(const std::string& reason) { return makeError(EINVAL, "appending a frame", reason); }

}  // namespace

void TrackClock::startSession(MediaTime start) {
  start_ = start;
  started_ = true;
}

ErrorRef TrackClock::take(MediaTime time, std::int64_t* pts) {
  if (!started_) return refused("the session has not started");
  if (time.timescale <= 0) return refused("the time has no valid timescale");
  // Adopted before the later checks, so it stays even if this first time is then refused.
  if (timescale_ == 0) timescale_ = time.timescale;
  if (time.timescale != timescale_) {
    return refused("the timescale " + std::to_string(time.timescale) + " differs from the track's " +
                   std::to_string(timescale_));
  }
  // A start of 1/2 on a track of 30 gives 30, then 15 units, so the time 20/30 becomes 5. The 128
  // bits keep the product from overflowing.
  const Wide scaled = static_cast<Wide>(start_.value) * timescale_;
  if (start_.timescale <= 0 || scaled % start_.timescale != 0) {
    return refused("the session start is not a whole number of track units");
  }
  const Wide value = time.value - scaled / start_.timescale;
  if (value < 0) return refused("the time lies before the session start");
  if (value > std::numeric_limits<std::int64_t>::max()) return refused("the time is too large");
  if (value <= last_) return refused("frame times must increase");
  last_ = *pts = static_cast<std::int64_t>(value);
  return nullptr;
}

std::int32_t TrackClock::timescale() const {
  return timescale_ > 0 ? timescale_ : std::max(1, start_.timescale);
}

}  // namespace media
