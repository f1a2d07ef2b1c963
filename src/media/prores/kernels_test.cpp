#include "media/prores/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "media/prores/kernels/arithmetic.h"
#include "media/prores/encoder.h"
#include "printed_sets.h"

namespace media::prores {
namespace {


// BT.709 in 10-bit video range, exactly.
double exactComponent(int plane, int r, int g, int b) {
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double y = (kr * r + kg * g + kb * b) / 255;
  if (plane == 0) return 64 + 876 * y;
  if (plane == 1) return 512 + 896 * (b / 255.0 - y) / (2 * (1 - kb));
  return 512 + 896 * (r / 255.0 - y) / (2 * (1 - kr));
}

// R, G and B of full-range BT.709 Y'CbCr in 10-bit video range, exactly,
// in 8-bit steps.
void exactInverse(double y, double cb, double cr, double rgb[3]) {
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double luma = (y - 64) / 876, blue = (cb - 512) / 896, red = (cr - 512) / 896;
  rgb[0] = 255 * (luma + 2 * (1 - kr) * red);
  rgb[2] = 255 * (luma + 2 * (1 - kb) * blue);
  rgb[1] = 255 * (luma - 2 * kb * (1 - kb) / kg * blue - 2 * kr * (1 - kr) / kg * red);
}

// Every colour once, each with an alpha of its own, in slices of 16 x 128:
// the portable conversion, which every other set's is held to below. Y' is
// rounded to nearest, the colour differences to make up for Y''s error in R
// and B (arithmetic.h): each plane within its bound of exact, and R and B,
// decoded by an exact inverse, within 0.23 and 0.27 of an 8-bit step, G
// within 0.30 (rounding each plane to nearest left R and B up to 0.37 and
// 0.41 off).
TEST(ProResKernels, ConvertEveryColourWithinItsBoundAndEveryAlphaExactly) {
  // 0.5 is rounding to nearest, more what makes up for Y''s error; the
  // weights' 13 and 14 bits add the rest.
  constexpr double kPlaneBound[3] = {0.5 + 0.01, 0.5 + 0.5 * 0.5512 + 0.01, 0.5 + 0.5 * 0.6495 + 0.01};
  constexpr double kPrimaryBound[3] = {0.23, 0.30, 0.27};
  constexpr int kStride = SliceSamples::kColumns * 4;
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(kStride) * SliceSamples::kRows);
  const Kernels portable = kernelsFor(only(InstructionSet::Portable));
  SliceSamples samples;
  double worstPlane[3] = {}, worstPrimary[3] = {};
  for (std::uint32_t first = 0; first < (1u << 24); first += SliceSamples::kColumns * SliceSamples::kRows) {
    for (int i = 0; i < SliceSamples::kColumns * SliceSamples::kRows; ++i) {
      const std::uint32_t rgb = first + static_cast<std::uint32_t>(i);
      std::uint8_t* p = &tile[static_cast<std::size_t>(i) * 4];
      p[0] = rgb & 255;          // B
      p[1] = (rgb >> 8) & 255;   // G
      p[2] = (rgb >> 16) & 255;  // R
      p[3] = static_cast<std::uint8_t>(rgb * 7 >> 3);
    }
    portable.convert(tile.data(), kStride, nullptr, &samples);
    for (int y = 0; y < SliceSamples::kRows; ++y) {
      for (int x = 0; x < SliceSamples::kColumns; ++x) {
        const std::uint8_t* p = &tile[static_cast<std::size_t>(y * SliceSamples::kColumns + x) * 4];
        const int position = (y % 8) * 8 + x % 8, lane = 16 * (y / 8) + x / 8;
        double value[3];
        for (int plane = 0; plane < 3; ++plane) {
          value[plane] = samples.planes[plane][position][lane];
          worstPlane[plane] = std::fmax(worstPlane[plane], std::fabs(value[plane] - exactComponent(plane, p[2], p[1], p[0])));
        }
        double decoded[3];
        exactInverse(value[0], value[1], value[2], decoded);
        const int given[3] = {p[2], p[1], p[0]};
        for (int c = 0; c < 3; ++c) worstPrimary[c] = std::fmax(worstPrimary[c], std::fabs(decoded[c] - given[c]));
        ASSERT_EQ(samples.alpha[y][x], arithmetic::wideAlpha(p[3]));
      }
    }
  }
  for (int plane = 0; plane < 3; ++plane) EXPECT_LE(worstPlane[plane], kPlaneBound[plane]) << "plane " << plane;
  for (int c = 0; c < 3; ++c) EXPECT_LE(worstPrimary[c], kPrimaryBound[c]) << "R, G, B: " << c;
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

// What the 16-bit lanes of the AVX2 quantiser compute, for |x| < 2^15.
int quantiseAcInHalves(int x, int position) {
  const unsigned doubled = static_cast<unsigned>(x < 0 ? -x : x) << 1;
  const int m = static_cast<int>(((doubled * arithmetic::kHalfReciprocals.of[position]) >> 16) >>
                                 arithmetic::kHalfReciprocalShift);
  return x < 0 ? -m : m;
}

TEST(ProResKernels, TheReciprocalsDivideExactly) {
  for (int position = 1; position < kCoefficients; ++position) {
    const int q = kHighQualityMatrix[static_cast<std::size_t>(position)];
    for (int x = -32768; x < 32768; ++x) ASSERT_EQ(arithmetic::quantiseAc(x, position), x / q) << x << "/" << q;
    for (int x = -32767; x < 32768; ++x) {
      ASSERT_EQ(quantiseAcInHalves(x, position), x / q) << x << "/" << q << " in 16-bit lanes";
    }
  }
  for (int x = -32768; x < 32768; ++x) ASSERT_EQ(arithmetic::quantiseDc(x), (x - 16384) / 4) << x;
}

// Each entry of each set against the portable one, as checkasm holds
// dav1d's and FFmpeg's: random inputs and the extremes, the first lane that
// differs named. A set this machine lacks is skipped, and says so.
class KernelEntries : public ::testing::TestWithParam<NamedInstructionSet> {
 protected:
  void SetUp() override {
    if (!machineHas(GetParam().set)) GTEST_SKIP() << "this machine has no " << GetParam().name;
  }
  const Kernels portable = kernelsFor(only(InstructionSet::Portable));
  const Kernels tested = kernelsFor(only(GetParam().set));
  std::mt19937 random{7};
};

// The first element at which two arrays of one type differ, or -1.
template <class T, std::size_t N>
int firstDifference(const T (&a)[N], const T (&b)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) return static_cast<int>(i);
  }
  return -1;
}

TEST_P(KernelEntries, ConvertIsThePortableOne) {
  // Two slices side by side, the second asked for ahead.
  constexpr int kStride = 2 * SliceSamples::kColumns * 4;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kStride) * SliceSamples::kRows);
  const std::uint8_t* const ahead = pixels.data() + 4 * SliceSamples::kColumns;
  const std::function<std::uint8_t(std::size_t)> kinds[] = {
      [&](std::size_t) { return static_cast<std::uint8_t>(random()); },
      [](std::size_t) { return std::uint8_t{0}; },
      [](std::size_t) { return std::uint8_t{255}; },
      [](std::size_t i) { return static_cast<std::uint8_t>(i % 2 ? 255 : 0); },
      [](std::size_t i) { return static_cast<std::uint8_t>(i % 4 == 3 ? i / 4 : 255 - i % 3 * 127); },
  };
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = kinds[k](i);
    SliceSamples expected{}, got{};
    portable.convert(pixels.data(), kStride, ahead, &expected);
    tested.convert(pixels.data(), kStride, ahead, &got);
    for (int p = 0; p < 3; ++p) {
      for (int position = 0; position < kCoefficients; ++position) {
        EXPECT_EQ(firstDifference(expected.planes[p][position], got.planes[p][position]), -1)
            << GetParam().name << " convert, pixels of kind " << k << ", plane " << p << ", position " << position;
      }
    }
    for (int row = 0; row < SliceSamples::kRows; ++row) {
      EXPECT_EQ(firstDifference(expected.alpha[row], got.alpha[row]), -1)
          << GetParam().name << " convert, pixels of kind " << k << ", alpha row " << row;
    }
  }
}

// 1023 less `off` where the DCT's basis function of `coefficient` is
// positive at `position`, `off` where it is not.
std::int16_t nearBasisSigns(int coefficient, int position, unsigned off) {
  const auto cosine = [](int frequency, int at) { return std::cos((2 * at + 1) * frequency * std::acos(-1.0) / 16); };
  const double basis = cosine(coefficient % 8, position % 8) * cosine(coefficient / 8, position / 8);
  return static_cast<std::int16_t>(basis > 0 ? 1023 - off : off);
}

TEST_P(KernelEntries, TransformAndQuantiseIsThePortableOne) {
  const std::function<std::int16_t(int position, int lane)> kinds[] = {
      [&](int, int) { return static_cast<std::int16_t>(random() % 1024); },
      [](int, int) { return std::int16_t{0}; },
      [](int, int) { return std::int16_t{1023}; },
      // A checkerboard of the extremes, which makes the largest coefficients.
      [](int position, int lane) { return static_cast<std::int16_t>((position / 8 + position % 8 + lane) % 2 ? 1023 : 0); },
      [&](int position, int) { return static_cast<std::int16_t>(position % 8 < 4 ? 1023 - random() % 4 : random() % 4); },
      // Near the extremes in the signs of the basis of coefficient lane, then
      // lane + 32: the largest each position can have, for the quantiser.
      [&](int position, int lane) { return nearBasisSigns(lane, position, random() % 8); },
      [&](int position, int lane) { return nearBasisSigns(lane + 32, position, random() % 8); },
  };
  // Rounds, for the random kinds.
  for (int round = 0; round < 16; ++round) {
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      alignas(64) std::int16_t samples[kCoefficients][kMostBlocksPerSlice];
      for (int position = 0; position < kCoefficients; ++position) {
        for (int lane = 0; lane < kMostBlocksPerSlice; ++lane) samples[position][lane] = kinds[k](position, lane);
      }
      alignas(64) std::int16_t expected[kCoefficients][kMostBlocksPerSlice], got[kCoefficients][kMostBlocksPerSlice];
      portable.transformAndQuantise(samples, expected);
      tested.transformAndQuantise(samples, got);
      for (int position = 0; position < kCoefficients; ++position) {
        ASSERT_EQ(firstDifference(expected[position], got[position]), -1)
            << GetParam().name << " transformAndQuantise, samples of kind " << k << " in round " << round
            << ", position " << position << ", the lane given";
      }
    }
  }
}

TEST_P(KernelEntries, PutInBlockOrderIsThePortableOne) {
  for (const int largest : {1, 300, 32767}) {
    alignas(64) std::int16_t levels[kCoefficients][kMostBlocksPerSlice];
    for (auto& position : levels) {
      for (auto& level : position) {
        level = random() % 2 ? 0 : static_cast<std::int16_t>(static_cast<int>(random() % (2 * largest + 1)) - largest);
      }
    }
    for (const BlockOrder order : {BlockOrder::Luma, BlockOrder::Chroma}) {
      QuantisedPlane expected{}, got{};
      portable.putInBlockOrder(levels, order, &expected);
      tested.putInBlockOrder(levels, order, &got);
      for (int position = 0; position < kCoefficients; ++position) {
        EXPECT_EQ(firstDifference(expected.levels[position], got.levels[position]), -1)
            << GetParam().name << " putInBlockOrder, levels up to " << largest << ", position " << position;
      }
      EXPECT_EQ(firstDifference(expected.nonzero, got.nonzero), -1) << GetParam().name << " putInBlockOrder's masks";
    }
  }
}

// Rows of every kind of alpha: noise, small changes either way (the near
// codes' edges at 64 and 65 among them), runs short and long, the extremes,
// at every slice width, with runs before them from none to a slice's most,
// after bits that leave the row's first byte unfinished.
TEST_P(KernelEntries, PutAlphaRowIsThePortableOne) {
  const std::function<std::uint16_t(int x, std::uint16_t last)> kinds[] = {
      [&](int, std::uint16_t) { return static_cast<std::uint16_t>(random()); },
      [&](int, std::uint16_t last) { return static_cast<std::uint16_t>(last + static_cast<int>(random() % 131) - 65); },
      [&](int x, std::uint16_t last) { return static_cast<std::uint16_t>(x % 7 == 0 ? random() % 3 : last); },
      [&](int x, std::uint16_t last) { return static_cast<std::uint16_t>(x % 40 < 19 ? last : last + 257); },
      [](int x, std::uint16_t) { return static_cast<std::uint16_t>(x % 2 ? 65535 : 0); },
      [](int, std::uint16_t last) { return last; },
      [&](int, std::uint16_t last) { return static_cast<std::uint16_t>(random() % 4 ? last : last ^ 0x8000); },
  };
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    for (const int width : {16, 32, 64, 128}) {
      for (const int run : {-1, 0, 1, 14, 15, 16, 300, 2047 - width}) {
        const int unfinished = static_cast<int>(random() % 8);
        std::uint16_t row[SliceSamples::kColumns] = {};
        const std::uint16_t before = static_cast<std::uint16_t>(random());
        std::uint16_t last = before;
        for (int x = 0; x < width; ++x) last = row[x] = kinds[k](x, last);
        if (run == -1) row[0] = before;  // a slice's first row: its first sample is sent already
        const auto put = [&](const Kernels& kernels, std::vector<std::uint8_t>* out) {
          out->assign(SliceSamples::kColumns * 8 + 16, 0);
          BitWriter bits(out->data());
          bits.putOrNothing(0x5Au & ((1u << unfinished) - 1), unfinished);
          const int rowRun = kernels.putAlphaRow(row, before, run, width, &bits);
          out->resize(static_cast<std::size_t>(bits.finish() - out->data()));
          return rowRun;
        };
        std::vector<std::uint8_t> expected, got;
        const int expectedRun = put(portable, &expected);
        const int gotRun = put(tested, &got);
        const std::string where = std::string(GetParam().name) + " putAlphaRow, alpha of kind " + std::to_string(k) +
                                  ", width " + std::to_string(width) + ", run before " + std::to_string(run) +
                                  ", after " + std::to_string(unfinished) + " bits";
        EXPECT_EQ(gotRun, expectedRun) << where;
        EXPECT_EQ(got, expected) << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachSet, KernelEntries, ::testing::ValuesIn(kVectorInstructionSets),
                         [](const auto& each) { return std::string(each.param.name); });

// What a conversion is given to ask for ahead, slice by slice of a frame:
// each a whole slice's rows within the frame, none past its last pixel.
struct Conversion {
  const std::uint8_t* bgra;
  const std::uint8_t* ahead;
};
std::vector<Conversion> conversions;
void recordConversion(const std::uint8_t* bgra, std::ptrdiff_t, const std::uint8_t* ahead, SliceSamples*) {
  conversions.push_back({bgra, ahead});
}

TEST(ProResKernels, WhatIsAskedForAheadLiesInTheFrame) {
  Kernels recording = kernelsFor(only(InstructionSet::Portable));
  recording.convert = recordConversion;
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{256, 16}, std::pair{2000, 40}, std::pair{384, 33}}) {
    for (const std::ptrdiff_t stride : {std::ptrdiff_t{4} * width, std::ptrdiff_t{4} * width + 192}) {
      // The last row holds no padding: the frame ends at its last pixel.
      const std::ptrdiff_t size = stride * (height - 1) + 4 * width;
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size));
      const BgraSource source(pixels.data(), stride, width, height);
      SliceSamples samples;
      conversions.clear();
      const int columns = (width + kMacroblockSide - 1) / kMacroblockSide;
      for (int y = 0; y < height; y += SliceSamples::kRows) {
        for (int column = 0; column < columns; column += macroblocksInSliceAt(column, columns)) {
          source.fill(column * kMacroblockSide, y, recording, &samples);
        }
      }
      int askedAhead = 0;
      for (const Conversion& each : conversions) {
        if (each.ahead == nullptr) continue;
        ++askedAhead;
        const auto offset = reinterpret_cast<std::uintptr_t>(each.ahead) - reinterpret_cast<std::uintptr_t>(pixels.data());
        const std::ptrdiff_t lastByte = (SliceSamples::kRows - 1) * stride + 4 * SliceSamples::kColumns - 1;
        EXPECT_LE(offset + static_cast<std::uintptr_t>(lastByte), static_cast<std::uintptr_t>(size - 1))
            << width << "x" << height << " rows " << stride << " bytes apart";
      }
      EXPECT_GT(askedAhead, 0) << width << "x" << height;
    }
  }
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
      std::vector<std::uint8_t> portable;
      for (const auto& [set, name] : kInstructionSets) {
        if (!machineHas(set)) continue;
        Encoder encoder(width, height, only(set));
        PacketBuffer packet;
        encoder.encode(source, ColourTags{1, 1, 1}, &packet);
        const std::vector<std::uint8_t> bytes(packet.data(), packet.data() + packet.size());
        if (set == InstructionSet::Portable) portable = bytes;
        EXPECT_TRUE(bytes == portable) << width << "x" << height << " on " << name;
      }
    }
  }
}

}  // namespace
}  // namespace media::prores
