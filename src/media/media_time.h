#pragma once

#include <cstdint>

namespace media {

// A time of value / timescale seconds, kept as an exact ratio.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
};

inline constexpr MediaTime kMediaTimeZero{0, 1};

inline MediaTime makeMediaTime(std::int64_t value, std::int32_t timescale) {
  return MediaTime{value, timescale};
}

}  // namespace media
