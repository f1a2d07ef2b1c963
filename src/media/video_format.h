#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/avfoundation.h"
#include "media/dictionary.h"
#include "media/error.h"

namespace media {

// Colour as the codes of ISO/IEC 23091-2, which the ProRes frame header and
// the QuickTime colour atom both carry (and libav's values are).
using ColourCode = std::uint8_t;
inline constexpr ColourCode kColourBt709 = 1;
inline constexpr ColourCode kColourUnspecified = 2;

// What the output settings ask of the video track.
struct VideoFormat {
  int width = 0;
  int height = 0;
  ColourCode primaries = kColourUnspecified;
  ColourCode transfer = kColourUnspecified;
  ColourCode matrix = kColourUnspecified;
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

// The colour names shared by the output settings and the frame attachments.
std::optional<ColourCode> primariesNamed(std::string_view name);
std::optional<ColourCode> transferNamed(std::string_view name);
std::optional<ColourCode> matrixNamed(std::string_view name);

}  // namespace media
