/*
 * Checks packets byte for byte against those of a reference encoder, over pictures computed from
 * formulas, and checks that two decoders agree on them. A content function gives one sample at a
 * time; planesOf runs it over a frame to fill four full-size planes, which go both to the encoder
 * under test and to the reference. Where the bytes match, the packet is also read field by field
 * as syntax, and the alpha found there is compared with the source.
 */
#include "media/prores/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "prores_reference.h"
#include "media/prores/frame_syntax.h"

namespace media::prores {
namespace {

// Sample (x, y) of plane p (Y', Cb, Cr, alpha), 10 bits.
using Content = std::function<int(int x, int y, int p, std::mt19937& random)>;

// The seed is fixed, so the same size and content give the same planes on each call and a failure
// repeats. Samples are drawn row by row, then plane by plane within a pixel; another order would
// change the random kinds.
TenBitPlanes planesOf(int width, int height, const Content& content) {
  TenBitPlanes planes;
  planes.width = width;
  planes.height = height;
  std::mt19937 random(11);
  std::vector<std::uint16_t>* all[4] = {&planes.y, &planes.cb, &planes.cr, &planes.alpha};
  for (auto* plane : all) plane->resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int p = 0; p < 4; ++p) {
        (*all[p])[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(content(x, y, p, random) & 1023);
      }
    }
  }
  return planes;
}

// Limits before it rounds, so a formula may overshoot: 1024.6 gives 1023 and -3 gives 0, where the
// mask in planesOf alone would wrap them.
int clamp10(double v) { return static_cast<int>(std::lround(std::fmin(1023, std::fmax(0, v)))); }

struct Kind {
  const char* name;
  Content content;
};

const Kind kGenerated{"generated", [](int x, int y, int p, std::mt19937&) {
                        // A cone in each 97 by 61 tile: 1 at (40, 30), 0 from 25 samples away, so
                        // alpha has soft edges between long runs of zero.
                        const double inside = std::fmax(0, 1 - std::hypot(x % 97 - 40, y % 61 - 30) / 25);
                        const double ramps[4] = {64 + 800.0 * (x % 211) / 211, 512 + 300 * inside, 960 - 3.0 * (y % 300),
                                                 1023 * inside};
                        return clamp10(ramps[p]);
                      }};
const Kind kSmooth{"smooth", [](int x, int y, int p, std::mt19937&) {
                     return clamp10(512 + 400 * std::sin(x / (7.0 + p) + y / (11.0 + 2 * p)));
                   }};
const Kind kNoisyAlpha{"noisy alpha", [](int x, int y, int p, std::mt19937& r) {
                         return p == 3 ? static_cast<int>(r() & 1023) : clamp10(100 + 2 * x + 3 * y + 50 * p);
                       }};
const Kind kRandom{"random", [](int, int, int, std::mt19937& r) { return static_cast<int>(r() & 1023); }};
// Neighbours in a row differ by one, so alpha has no repeats there; a row of 1024 samples or more
// holds all 1024 values.
const Kind kEveryAlpha{"every alpha value", [](int x, int y, int p, std::mt19937&) {
                         return p == 3 ? (x + 37 * y) & 1023 : clamp10(64 + 4 * ((x * 5 + y) % 220));
                       }};
// Alpha that walks in runs of every length from 1 to 17, by steps either way
// that widen to changes on both sides of the near codes' edge, and by half
// and all of the range.
const Kind kAlphaWalks{"alpha walks", [](int x, int y, int p, std::mt19937&) {
                         constexpr int kSteps[] = {1, -1, 2, -2, 3, 512, 1023, -1023};
                         // The run length changes with each row and the step every 17 rows: row 18
                         // has runs of 2 and step -1, so it begins 512, 512, 511, 511.
                         return p == 3 ? 512 + x / (1 + y % 17) * kSteps[y / 17 % 8] : clamp10(300 + x % 50 + y % 30);
                       }};

// When one string begins with the whole of the other, this is the shorter one's length.
std::size_t firstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Ours against FFmpeg 7.1's prores_ks, every byte, on every instruction set
// this machine has; and the reference's packet as the reader of the syntax
// finds it.
void expectTheReferencesBytes(const Kind& kind, int width, int height) {
  const TenBitPlanes planes = planesOf(width, height, kind.content);
  const std::string reference = FfmpegProres::reference().encode(planes);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  for (const InstructionSet set : setsThisMachineHas()) {
    const std::string ours = ourPacket(planes, set);
    const std::string where = std::string(kind.name) + " " + size + " with instruction set " +
                              std::to_string(static_cast<int>(set));
    // A failed ASSERT leaves only this function, so the calling test goes on to its next size or
    // kind.
    ASSERT_EQ(ours.size(), reference.size()) << where;
    // Compared as a bool, so that a failure prints one offset and not two whole packets.
    ASSERT_TRUE(ours == reference) << where << ": first difference at byte " << firstDifference(ours, reference);
  }
  // Our packets equal the reference's by now, so what this reading finds holds for them too.
  const SyntaxReading reading = readAsWritten(reference);
  EXPECT_EQ(reading.fault, "") << kind.name << " " << size;
  EXPECT_TRUE(reading.alpha == sixteenBitAlpha(planes)) << kind.name << " " << size;
}

TEST(ProResEncoder, TheReferenceIsFfmpeg71) {
  // The second dot matters: a version 7.10 would pass a comparison of three characters.
  EXPECT_EQ(FfmpegProres::reference().version().substr(0, 4), "7.1.") << FfmpegProres::reference().version();
}

TEST(ProResEncoder, WritesWhatFfmpeg71sProresKsWritesForEveryKindOfPicture) {
  for (const Kind* kind : {&kGenerated, &kSmooth, &kNoisyAlpha, &kRandom, &kEveryAlpha, &kAlphaWalks}) {
    // Sizes just past a macroblock's or slice's edge: 4097 pixels take 257 macroblocks, 32 slices
    // of eight and one of a single macroblock.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{17, 9}, std::pair{4097, 33}, std::pair{1921, 1081}}) {
      expectTheReferencesBytes(*kind, width, height);
    }
  }
}

// FFmpeg's decoders of both generations read our packets to the same planes.
TEST(ProResEncoder, TheSystemsDecoderAndFfmpeg71sReadOursAlike) {
  for (const Kind* kind : {&kGenerated, &kNoisyAlpha}) {
    const TenBitPlanes planes = planesOf(129, 35, kind->content);
    const std::string ours = ourPacket(planes, setsThisMachineHas().back());
    const std::vector<std::uint16_t> bySystem = FfmpegProres::system().decode(ours, 129, 35);
    // Without the count, two decoders that both returned nothing would pass as alike.
    EXPECT_EQ(bySystem.size(), 4u * 129 * 35) << kind->name;
    // The decoders are compared with each other and not with the source, since the colour coding
    // is lossy.
    EXPECT_TRUE(bySystem == FfmpegProres::reference().decode(ours, 129, 35)) << kind->name;
  }
}

// Colour samples beyond 10 bits are taken as 1023 before any kernel sees
// them, so that every instruction set gives the same bytes.
TEST(ProResEncoder, EveryInstructionSetTakesSamplesBeyondTenBitsAsTheLargest) {
  // 65535 is -1 to code that reads samples as signed 16-bit numbers, and 32767 is the largest such
  // number.
  for (const int beyond : {1024, 4095, 32767, 65535}) {
    TenBitPlanes planes = planesOf(130, 66, kGenerated.content);
    TenBitPlanes clamped = planes;
    // Every third sample, so that large and ordinary values mix within a vector and the large ones
    // reach each of its lanes in turn.
    for (std::size_t i = 0; i < planes.y.size(); i += 3) {
      planes.y[i] = planes.cb[i] = planes.cr[i] = static_cast<std::uint16_t>(beyond);
      clamped.y[i] = clamped.cb[i] = clamped.cr[i] = 1023;
    }
    const std::string expected = ourPacket(clamped, InstructionSet::Portable);
    for (const InstructionSet set : setsThisMachineHas()) {
      EXPECT_TRUE(ourPacket(planes, set) == expected) << beyond << " on set " << static_cast<int>(set);
    }
  }
}

TEST(ProResEncoder, WritesWhatFfmpeg71sProresKsWritesAtTheLargestSizes) {
  // The long thin sizes give one row of 256 slices, and 2048 rows of one slice.
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}, std::pair{32767, 16},
                                      std::pair{16, 32767}}) {
    expectTheReferencesBytes(kGenerated, width, height);
    expectTheReferencesBytes(kRandom, width, height);
  }
}

}  // namespace
}  // namespace media::prores
