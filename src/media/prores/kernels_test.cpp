#include "media/prores/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "media/prores/arithmetic.h"
#include "media/prores/encoder.h"

namespace media::prores {
namespace {

constexpr InstructionSet kAllSets[] = {InstructionSet::Portable, InstructionSet::Sse2, InstructionSet::Avx2};

// BT.709 in 10-bit video range, exactly.
double exactComponent(int plane, int r, int g, int b) {
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double y = (kr * r + kg * g + kb * b) / 255;
  if (plane == 0) return 64 + 876 * y;
  if (plane == 1) return 512 + 896 * (b / 255.0 - y) / (2 * (1 - kb));
  return 512 + 896 * (r / 255.0 - y) / (2 * (1 - kr));
}

// Every colour once, each with an alpha of its own, in slices of 16 x 128.
TEST(ProResKernels, ConvertEveryColourToTheNearestValueAndEveryAlphaExactly) {
  // 0.5 is rounding to nearest; the weights' 13 and 14 bits add the rest.
  constexpr double kMargin = 0.01;
  constexpr int kStride = SliceSamples::kColumns * 4;
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(kStride) * SliceSamples::kRows);
  SliceSamples samples[3];
  double worst = 0;
  for (std::uint32_t first = 0; first < (1u << 24); first += SliceSamples::kColumns * SliceSamples::kRows) {
    for (int i = 0; i < SliceSamples::kColumns * SliceSamples::kRows; ++i) {
      const std::uint32_t rgb = first + static_cast<std::uint32_t>(i);
      std::uint8_t* p = &tile[static_cast<std::size_t>(i) * 4];
      p[0] = rgb & 255;          // B
      p[1] = (rgb >> 8) & 255;   // G
      p[2] = (rgb >> 16) & 255;  // R
      p[3] = static_cast<std::uint8_t>(rgb * 7 >> 3);
    }
    for (int s = 0; s < 3; ++s) kernelsFor(kAllSets[s]).convert(tile.data(), kStride, &samples[s]);
    for (int s = 1; s < 3; ++s) {
      ASSERT_EQ(std::memcmp(&samples[0], &samples[s], sizeof samples[0]), 0) << "set " << s << " at " << first;
    }
    for (int y = 0; y < SliceSamples::kRows; ++y) {
      for (int x = 0; x < SliceSamples::kColumns; ++x) {
        const std::uint8_t* p = &tile[static_cast<std::size_t>(y * SliceSamples::kColumns + x) * 4];
        const int position = (y % 8) * 8 + x % 8, lane = 16 * (y / 8) + x / 8;
        for (int plane = 0; plane < 3; ++plane) {
          const double error = std::fabs(samples[0].planes[plane][position][lane] - exactComponent(plane, p[2], p[1], p[0]));
          worst = std::fmax(worst, error);
        }
        ASSERT_EQ(samples[0].alpha[y][x], arithmetic::wideAlpha(p[3]));
      }
    }
  }
  EXPECT_LE(worst, 0.5 + kMargin);
}

// What each conversion to 8 bits makes of the 16-bit alpha: truncation,
// rounding, the nearest of 257ths, and FFmpeg's decoder (12 bits kept, then
// rounded, as libswscale does, clamped).
TEST(ProResKernels, WideAlphaComesBackAsItselfFromEveryConversion) {
  for (int a = 0; a < 256; ++a) {
    const int wide = arithmetic::wideAlpha(a);
    EXPECT_EQ(wide >> 8, a);
    EXPECT_EQ(std::min((wide + 128) >> 8, 255), a);
    EXPECT_EQ(static_cast<int>(std::lround(wide / 257.0)), a);
    EXPECT_EQ(std::min(((wide >> 4) + 8) >> 4, 255), a);
    EXPECT_LE(std::abs(wide - a * 257), 127) << a;
    if (a <= 127 || a == 255) {
      EXPECT_EQ(wide, a * 257) << a;
    }
  }
}

TEST(ProResKernels, TheReciprocalsDivideExactly) {
  for (int position = 1; position < kCoefficients; ++position) {
    const int q = kHighQualityMatrix[static_cast<std::size_t>(position)];
    for (int x = -32768; x < 32768; ++x) ASSERT_EQ(arithmetic::quantiseAc(x, position), x / q) << x << "/" << q;
  }
  for (int x = -32768; x < 32768; ++x) ASSERT_EQ(arithmetic::quantiseDc(x), (x - 16384) / 4) << x;
}

// Whole frames from BGRA pixels, edges and all: every set writes the same bytes.
TEST(ProResKernels, EverySetWritesTheSameFrames) {
  std::mt19937 random(5);
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{130, 17}, std::pair{1921, 1081}, std::pair{4097, 33}}) {
    for (const bool noise : {false, true}) {
      const std::ptrdiff_t stride = (4 * width + 63) / 64 * 64;
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < 4 * width; ++x) {
          pixels[static_cast<std::size_t>(y * stride + x)] =
              static_cast<std::uint8_t>(noise ? random() : (x * 3 + y * (x % 4 + 1)) & 255);
        }
      }
      const BgraSource source(pixels.data(), stride, width, height);
      std::vector<std::uint8_t> packets[3];
      for (int s = 0; s < 3; ++s) {
        Encoder encoder(width, height, kAllSets[s]);
        PacketBuffer packet;
        encoder.encode(source, ColourTags{1, 1, 1}, &packet);
        packets[s].assign(packet.data(), packet.data() + packet.size());
      }
      EXPECT_TRUE(packets[0] == packets[1]) << width << "x" << height << " SSE2";
      EXPECT_TRUE(packets[0] == packets[2]) << width << "x" << height << " AVX2";
    }
  }
}

}  // namespace
}  // namespace media::prores
