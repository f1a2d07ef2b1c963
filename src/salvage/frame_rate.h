#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace salvage {

// Frames a second, as a movie's track counts them: a whole number (30: a
// time scale of 30, each frame 1 of it), or NTSC's kind of one, a thousand
// of its frames in 1001 seconds of the whole number's (30000/1001: a time
// scale of 30000, each frame 1001 of it), to which a movie made at the
// whole number is retimed without a frame changing.
struct FrameRate {
  std::int32_t timescale = 0;
  std::int32_t frameDuration = 1;
  // The whole number of frames a second its frames are made at: 30 for
  // both 30 and 30000/1001.
  std::int32_t wholeRate() const { return frameDuration == 1 ? timescale : timescale / 1000; }
};

// "30", or "30000/1001" and the like; none for anything else.
std::optional<FrameRate> parseFrameRate(std::string_view text);

}  // namespace salvage
