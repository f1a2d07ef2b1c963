#include "media/prores/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "prores_reference.h"

namespace media::prores {
namespace {

// Sample (x, y) of plane p (Y', Cb, Cr, alpha), 10 bits.
using Content = std::function<int(int x, int y, int p, std::mt19937& random)>;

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

int clamp10(double v) { return static_cast<int>(std::lround(std::fmin(1023, std::fmax(0, v)))); }

struct Kind {
  const char* name;
  Content content;
};

const Kind kGenerated{"generated", [](int x, int y, int p, std::mt19937&) {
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
const Kind kEveryAlpha{"every alpha value", [](int x, int y, int p, std::mt19937&) {
                         return p == 3 ? (x + 37 * y) & 1023 : clamp10(64 + 4 * ((x * 5 + y) % 220));
                       }};

std::size_t firstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Ours against prores_ks, on every instruction set this machine has.
void expectTheReferencesBytes(const Kind& kind, int width, int height) {
  const TenBitPlanes planes = planesOf(width, height, kind.content);
  const std::string reference = referencePacket(planes);
  ASSERT_FALSE(reference.empty()) << kind.name;
  for (const InstructionSet set : setsThisMachineHas()) {
    const std::string ours = ourPacket(planes, set);
    const std::string where = std::string(kind.name) + " " + std::to_string(width) + "x" + std::to_string(height) +
                              " with instruction set " + std::to_string(static_cast<int>(set));
    for (const PrescribedField& field : kPrescribedFields) {
      ASSERT_EQ(fieldOf(ours, field), field.prescribedValue) << where << ": " << field.name;
    }
    if (referenceIsByteExact()) {
      for (const PrescribedField& field : kPrescribedFields) {
        ASSERT_EQ(fieldOf(reference, field), field.referenceValue) << where << ": " << field.name;
      }
      const std::string prescribed = asPrescribed(reference);
      ASSERT_EQ(ours.size(), prescribed.size()) << where;
      ASSERT_TRUE(ours == prescribed) << where << ": first difference at byte " << firstDifference(ours, prescribed);
    } else {
      EXPECT_EQ(decodedPlanes(ours, width, height), decodedPlanes(reference, width, height)) << where;
      EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(reference.size()),
                  0.01 * static_cast<double>(reference.size()))
          << where;
    }
  }
}

TEST(ProResEncoder, WritesWhatProresKsWritesForEveryKindOfPicture) {
  if (!referenceIsByteExact()) std::printf("libavcodec is not 5.1: comparing decoded pictures and sizes\n");
  for (const Kind* kind : {&kGenerated, &kSmooth, &kNoisyAlpha, &kRandom, &kEveryAlpha}) {
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{17, 9}, std::pair{4097, 33}, std::pair{1921, 1081}}) {
      expectTheReferencesBytes(*kind, width, height);
    }
  }
}

// The reader that the tests take the stream's alpha with reads what went in.
TEST(ProResEncoder, TheAlphaInTheStreamIsTheAlphaGiven) {
  for (const auto& [width, height] : {std::pair{300, 40}, std::pair{1, 1}, std::pair{129, 17}}) {
    const TenBitPlanes planes = planesOf(width, height, kEveryAlpha.content);
    std::vector<std::uint16_t> wide;
    for (const std::uint16_t a : planes.alpha) wide.push_back(static_cast<std::uint16_t>(a << 6 | a >> 4));
    EXPECT_EQ(streamAlpha(ourPacket(planes, setsThisMachineHas().back())), wide) << width << "x" << height;
  }
}

// Colour samples beyond 10 bits are taken as 1023 before any kernel sees
// them, so that every instruction set gives the same bytes.
TEST(ProResEncoder, EveryInstructionSetTakesSamplesBeyondTenBitsAsTheLargest) {
  for (const int beyond : {1024, 4095, 32767, 65535}) {
    TenBitPlanes planes = planesOf(130, 66, kGenerated.content);
    TenBitPlanes clamped = planes;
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

TEST(ProResEncoder, WritesWhatProresKsWritesAtTheLargestSizes) {
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}, std::pair{32767, 16},
                                      std::pair{16, 32767}}) {
    expectTheReferencesBytes(kGenerated, width, height);
    expectTheReferencesBytes(kRandom, width, height);
  }
}

}  // namespace
}  // namespace media::prores
