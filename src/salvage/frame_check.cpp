/*
 * Recognises ProRes frames in raw bytes, from cheap checks to costly ones. readFrameStart tests
 * the fixed header fields and takes the size and format from them, largestFrame bounds the size
 * that such a format can have, and followsTheSyntax reads the whole frame. The functions keep no
 * state, and the caller must make sure that the bytes they read are there.
 */
#include "salvage/frame_check.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#include "media/prores/encoder.h"
#include "media/prores/frame_syntax.h"
#include "media/prores/kernels/format.h"

namespace salvage {

namespace {

// The whole byte is compared, so the six bits below must be zero too.
constexpr std::uint8_t kProgressive444 = 3 << 6;
constexpr std::uint8_t kSixteenBitAlpha = 2;
constexpr std::uint8_t kBothMatrices = 3;
constexpr std::size_t kSliceTableEntryBytes = 2;

// The bytes 0x00 0x94 give 148.
unsigned bigEndian16(const std::uint8_t* at) { return static_cast<unsigned>(at[0]) << 8 | at[1]; }
std::uint32_t bigEndian32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(bigEndian16(at)) << 16 | bigEndian16(at + 2);
}

// Another encoder's frames are no run's of tabrisk's, whatever their format.
bool frameHeaderFits(const std::uint8_t* header) {
  const unsigned version = bigEndian16(header + 2);
  // These offsets count from the frame header, not from the frame: header[12] is byte 20 of the
  // frame.
  return bigEndian16(header) == kFrameHeaderBytes && version <= 1 &&
         std::memcmp(header + 4, media::prores::Encoder::kVendor, 4) == 0 && bigEndian16(header + 8) > 0 &&
         bigEndian16(header + 10) > 0 && header[12] == kProgressive444 && header[17] == kSixteenBitAlpha &&
         header[19] == kBothMatrices;
}

}  // namespace

// Needs kFrameStartBytes (8 + 148 = 156) readable bytes at start, whatever size the frame claims.
std::optional<FrameStart> readFrameStart(const std::uint8_t* start) {
  const std::uint32_t size = bigEndian32(start);
  const std::uint8_t* header = start + kFramePrefixBytes;
  if (size < kSmallestFrame || std::memcmp(start + 4, "icpf", 4) != 0 || !frameHeaderFits(header)) {
    return std::nullopt;
  }
  FrameStart frame;
  frame.size = size;
  frame.format.width = static_cast<int>(bigEndian16(header + 8));
  frame.format.height = static_cast<int>(bigEndian16(header + 10));
  frame.format.colour[media::ColourProperty::Primaries] = header[14];
  frame.format.colour[media::ColourProperty::Transfer] = header[15];
  frame.format.colour[media::ColourProperty::Matrix] = header[16];
  return frame;
}

std::size_t largestFrame(const media::VideoFormat& format) {
  const auto slices = static_cast<std::size_t>(media::prores::Encoder::slicesOf(format.width, format.height));
  // Each slice takes 2 bytes in the table and at most 65535 of data: ten slices give 164 + 10 *
  // 65537 = 655534.
  return kSmallestFrame + slices * (kSliceTableEntryBytes + std::numeric_limits<std::uint16_t>::max());
}

// tabrisk's slices are of the widest the format knows; the rest is the
// syntax's.
bool followsTheSyntax(const std::uint8_t* frame, std::size_t size) {
  // The picture header keeps the base-2 logarithm of the slice width in its high four bits: 8
  // macroblocks would give 3 << 4 = 48. This one byte is tested before the full read, and needs
  // size to be at least kSmallestFrame.
  const unsigned sliceWidth = static_cast<unsigned>(std::countr_zero(
      static_cast<unsigned>(media::prores::kMostMacroblocksPerSlice))) << 4;
  if (frame[kFrameStartBytes + 7] != sliceWidth) return false;
  const std::string_view packet(reinterpret_cast<const char*>(frame), size);
  return media::prores::readAsWritten(packet, 0, media::prores::AlphaValues::Left).fault.empty();
}

}  // namespace salvage
