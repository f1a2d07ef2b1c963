#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/video_format.h"

namespace salvage {

// The sizes of a ProRes frame as tabrisk writes it: its size and "icpf",
// then the frame header, then the picture header.
inline constexpr std::size_t kFramePrefixBytes = 8;
inline constexpr std::size_t kFrameHeaderBytes = 148;
inline constexpr std::size_t kPictureHeaderBytes = 8;
inline constexpr std::size_t kFrameStartBytes = kFramePrefixBytes + kFrameHeaderBytes;
inline constexpr std::size_t kSmallestFrame = kFrameStartBytes + kPictureHeaderBytes;

// What the first kFrameStartBytes of a frame say, where they are the start
// of a ProRes 4444 frame with alpha as tabrisk writes it: its size and
// identifier, and every field of its frame header, tabrisk's vendor among
// them. Nothing past them is read.
struct FrameStart {
  std::uint32_t size = 0;
  media::VideoFormat format;  // what the frame says of the track
};
std::optional<FrameStart> readFrameStart(const std::uint8_t* start);

// The most bytes a frame of that size can take: every slice at the largest
// size its entry in the picture's table can give.
std::size_t largestFrame(const media::VideoFormat& format);

// Whether the whole frame, whose start readFrameStart took, follows the
// format's syntax as written (media::prores::readAsWritten), in the slices
// that tabrisk makes: every code of every plane, up to its coded size.
bool followsTheSyntax(const std::uint8_t* frame, std::size_t size);

}  // namespace salvage
