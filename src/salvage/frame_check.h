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
inline constexpr std::size_t kSmallestFrame = kFramePrefixBytes + kFrameHeaderBytes + kPictureHeaderBytes;

// A whole ProRes 4444 frame with alpha as tabrisk writes it: its size, its
// identifier, every field of its frame header (tabrisk's vendor among them), a picture header whose slice
// count fits the frame's size, and slices whose sizes add up, each with a
// header that fits it. What the frame says of the track, or nothing.
std::optional<media::VideoFormat> checkFrame(const std::uint8_t* frame, std::size_t size);

}  // namespace salvage
