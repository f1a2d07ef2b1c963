#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/colour.h"
#include "media/dictionary.h"
#include "media/base/error.h"

namespace media {

// What the output settings ask of the video track.
struct VideoFormat {
  int width = 0;
  int height = 0;
  Colour colour;
};

// The largest side that a QuickTime track header can hold: it keeps the size
// as signed 16.16 fixed point, so readers take 32768 and more as negative.
inline constexpr std::int64_t kLargestSide = 32767;

// Refuses another media type or codec, a missing, mistyped or unknown
// setting, and a size that the track cannot hold.
ErrorRef parseOutputSettings(const std::string& mediaType, const Dictionary& settings,
                             VideoFormat* format);

struct SourceSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// The size of 32-bit BGRA buffers that the attributes ask for, or nothing
// when they ask for something else.
std::optional<SourceSize> parseSourceAttributes(const Dictionary& attributes);

}  // namespace media
