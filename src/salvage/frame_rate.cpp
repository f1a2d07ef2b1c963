/*
 * Parses a frame rate from text into a time scale and a frame duration, accepting a positive whole
 * number or a multiple of 1000 over 1001.
 */
#include "salvage/frame_rate.h"

#include "common/decimal.h"

namespace salvage {

namespace {

constexpr std::int32_t kNtscDuration = 1001;
constexpr std::int32_t kNtscFrames = 1000;

}  // namespace

std::optional<FrameRate> parseFrameRate(std::string_view text) {
  const std::size_t slash = text.find('/');
  // Without a slash, npos makes substr take the whole text.
  const auto timescale = parseSignedDecimal(text.substr(0, slash), 32);
  if (!timescale || *timescale < 1) return std::nullopt;
  if (slash == std::string_view::npos) return FrameRate{static_cast<std::int32_t>(*timescale), 1};
  const auto duration = parseSignedDecimal(text.substr(slash + 1), 32);
  // 24000/1001 passes; 24/1001 does not, as 24 % 1000 is 24.
  if (!duration || *duration != kNtscDuration || *timescale % kNtscFrames != 0) return std::nullopt;
  return FrameRate{static_cast<std::int32_t>(*timescale), kNtscDuration};
}

}  // namespace salvage
