/*
 * Decides from its bytes whether a buffer is one whole frame of the expected layout, and takes the
 * picture size and colour codes from it. checkFrame works from the outside in: size and
 * identifier, frame header, picture header, then the slice table and the slices' own headers. The
 * order matters, because a stage reads bytes whose presence an earlier one has established.
 * Nothing is decoded; sizes and header fields are compared.
 */
#include "salvage/frame_check.h"

#include <bit>
#include <cstring>

#include "media/prores/encoder.h"
#include "media/prores/kernels/format.h"

namespace salvage {

namespace {

constexpr std::size_t kSliceHeaderBytes = 8;
constexpr std::uint8_t kProgressive444 = 3 << 6;
constexpr std::uint8_t kSixteenBitAlpha = 2;
constexpr std::uint8_t kBothMatrices = 3;
constexpr int kLargestQuantiser = 224;

unsigned bigEndian16(const std::uint8_t* at) { return static_cast<unsigned>(at[0]) << 8 | at[1]; }
std::uint32_t bigEndian32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(bigEndian16(at)) << 16 | bigEndian16(at + 2);
}

// Rounds both sides up to whole macroblocks, so a partly covered one at an edge counts. With a
// side of 16, 1080 lines give 1095 / 16 = 68 rows.
std::size_t slicesOf(unsigned width, unsigned height) {
  const int columns = static_cast<int>((width + media::prores::kMacroblockSide - 1) / media::prores::kMacroblockSide);
  const std::size_t rows = (height + media::prores::kMacroblockSide - 1) / media::prores::kMacroblockSide;
  return rows * static_cast<std::size_t>(media::prores::slicesInRow(columns));
}

// Another encoder's frames are no run's of tabrisk's, whatever their format.
bool frameHeaderFits(const std::uint8_t* header) {
  const unsigned version = bigEndian16(header + 2);
  return bigEndian16(header) == kFrameHeaderBytes && version <= 1 &&
         std::memcmp(header + 4, media::prores::Encoder::kVendor, 4) == 0 && bigEndian16(header + 8) > 0 &&
         bigEndian16(header + 10) > 0 && header[12] == kProgressive444 && header[17] == kSixteenBitAlpha &&
         header[19] == kBothMatrices;
}

// Every slice's header fits in its slice, and the slices fill the picture.
bool slicesFit(const std::uint8_t* picture, std::size_t pictureBytes, std::size_t slices) {
  const std::uint8_t* table = picture + kPictureHeaderBytes;
  // The table takes two bytes a slice and the slices follow it directly: with 3 slices the first
  // starts at 8 + 6 = 14. The check below keeps the table's reads inside the picture.
  std::size_t at = kPictureHeaderBytes + 2 * slices;
  if (at > pictureBytes) return false;
  for (std::size_t n = 0; n < slices; ++n) {
    const std::size_t bytes = bigEndian16(table + 2 * n);
    if (bytes < kSliceHeaderBytes || at + bytes > pictureBytes) return false;
    const std::uint8_t* slice = picture + at;
    // Three planes have their sizes in the slice header. What remains of the slice has none there,
    // so the sum may fall short of the slice but not pass it.
    const std::size_t planes = bigEndian16(slice + 2) + bigEndian16(slice + 4) + bigEndian16(slice + 6);
    if (slice[0] != kSliceHeaderBytes * 8 || slice[1] < 1 || slice[1] > kLargestQuantiser ||
        kSliceHeaderBytes + planes > bytes) {
      return false;
    }
    at += bytes;
  }
  // Bytes left over after the last slice refuse the frame too.
  return at == pictureBytes;
}

}  // namespace

std::optional<media::VideoFormat> checkFrame(const std::uint8_t* frame, std::size_t size) {
  // The length test must come first: it keeps the reads of the fixed-size headers inside the
  // buffer.
  if (size < kSmallestFrame || bigEndian32(frame) != size || std::memcmp(frame + 4, "icpf", 4) != 0) {
    return std::nullopt;
  }
  const std::uint8_t* header = frame + kFramePrefixBytes;
  if (!frameHeaderFits(header)) return std::nullopt;
  const std::uint8_t* picture = header + kFrameHeaderBytes;
  const std::size_t pictureBytes = size - kFramePrefixBytes - kFrameHeaderBytes;
  const unsigned width = bigEndian16(header + 8), height = bigEndian16(header + 10);
  const std::size_t slices = slicesOf(width, height);
  // The picture header holds the slice width as a power of two in its high four bits: 8
  // macroblocks would give 3 << 4 = 48.
  const unsigned sliceWidth = static_cast<unsigned>(std::countr_zero(
      static_cast<unsigned>(media::prores::kMostMacroblocksPerSlice))) << 4;
  if (picture[0] != kPictureHeaderBytes * 8 || bigEndian32(picture + 1) != pictureBytes ||
      bigEndian16(picture + 5) != slices || picture[7] != sliceWidth || !slicesFit(picture, pictureBytes, slices)) {
    return std::nullopt;
  }
  media::VideoFormat format;
  format.width = static_cast<int>(width);
  format.height = static_cast<int>(height);
  format.colour[media::ColourProperty::Primaries] = header[14];
  format.colour[media::ColourProperty::Transfer] = header[15];
  format.colour[media::ColourProperty::Matrix] = header[16];
  return format;
}

}  // namespace salvage
