/*
 * Checks the swap from RGBA to BGRA byte by byte, on small frames and on ones large enough for the
 * streaming path. Destinations are filled with a known value first, so a write into the row
 * padding or below the last row shows.
 */
#include "pump/pixel_transfer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::uint8_t kPadding = 0xEE;

struct Shape {
  std::int64_t width;
  std::int64_t height;
  std::int64_t destinationBytesPerRow;
};

// Stepping by 7 makes the four bytes of a pixel differ, so a mixed-up channel cannot go unnoticed:
// the first pixel is 3, 10, 17, 24.
std::vector<std::uint8_t> sourceFrame(const Shape& s) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(s.width * 4 * s.height));
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return frame;
}

TEST(TransferPixels, SwapsRedAndBlueAndLeavesEveryPaddingByte) {
  // 1921 x 137 pixels are 1,052,708 bytes, just over the 1,048,576 where streaming begins. 1921 is
  // also 4 * 480 + 1, which leaves one pixel to the scalar tail of each streamed row.
  const Shape shapes[] = {
      {1, 1, 4}, {1, 1, 64}, {3, 2, 16}, {3, 2, 12}, {17, 5, 128}, {33, 3, 192}, {64, 4, 256},
      {1000, 3, 4032},
      // Frames large enough for streaming stores: rows that start aligned,
      // and rows that do not, every other one (a stride of 4 bytes past it).
      {1921, 137, 7744}, {1921, 137, 7700},
  };
  for (const Shape& s : shapes) {
    const auto source = sourceFrame(s);
    const std::int64_t rowBytes = s.width * 4;
    // One spare row below the destination shows that nothing past it is touched.
    std::vector<std::uint8_t> destination(
        static_cast<std::size_t>(s.destinationBytesPerRow * (s.height + 1)), kPadding);
    transferPixels(source.data(), rowBytes, s.height, destination.data(), s.destinationBytesPerRow);
    // Runs one row past the height on purpose, to take in the spare row.
    for (std::int64_t y = 0; y <= s.height; ++y) {
      for (std::int64_t x = 0; x < s.destinationBytesPerRow; ++x) {
        const std::uint8_t got = destination[static_cast<std::size_t>(y * s.destinationBytesPerRow + x)];
        if (y == s.height || x >= rowBytes) {
          ASSERT_EQ(got, kPadding) << s.width << "x" << s.height << " at " << x << "," << y;
          continue;
        }
        const std::int64_t channel = x % 4;
        // Finds the source byte for a destination byte by exchanging channels 0 and 2 within the
        // pixel. In row 0, x = 6 is channel 2 of the second pixel, so from is 6 - 2 + 0 = 4, that
        // pixel's red.
        const std::int64_t from = y * rowBytes + x - channel + (channel == 0 ? 2 : channel == 2 ? 0 : channel);
        ASSERT_EQ(got, source[static_cast<std::size_t>(from)]) << s.width << "x" << s.height << " at " << x << "," << y;
      }
    }
  }
}

TEST(TransferPixels, CopiesValuesWithoutTouchingAlphaOrColour) {
  const std::uint8_t one[4] = {0x10, 0x20, 0x30, 0x40};
  // The stride of 8 is twice the row's 4 bytes, so the four nines are padding and must survive.
  std::uint8_t out[8] = {1, 1, 1, 1, 9, 9, 9, 9};
  transferPixels(one, 4, 1, out, 8);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8),
            (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0x40, 9, 9, 9, 9}));
  // An alpha of 0 must not wipe out the colour: red moves to the third byte at full strength, with
  // no premultiplication.
  const std::uint8_t transparentRed[4] = {255, 0, 0, 0};
  transferPixels(transparentRed, 4, 1, out, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0, 0, 255, 0}));
}

}  // namespace
