#include "media/prores/entropy.h"

#include <algorithm>
#include <cstdlib>

namespace media::prores {

namespace {

// Small values as Rice codes, large ones as exponential Golomb codes; every
// value that a slice can hold fits 32 bits.
void putCodeword(BitWriter& bits, Codebook book, unsigned value) {
  const unsigned switchValue = static_cast<unsigned>(book.switchBits) << book.rice;
  if (value < switchValue) {
    const int zeros = static_cast<int>(value >> book.rice);
    bits.put((1u << book.rice) | (value & ((1u << book.rice) - 1)), zeros + 1 + book.rice);
    return;
  }
  const unsigned shifted = value - switchValue + (1u << book.golomb);
  const int exponent = 31 - __builtin_clz(shifted);
  bits.put(shifted, 2 * exponent - book.golomb + book.switchBits + 1);
}

// 0, -1, 1, -2, 2 ... as 0, 1, 2, 3, 4 ...
unsigned interleaveSign(int x) { return (static_cast<unsigned>(x) << 1) ^ static_cast<unsigned>(x >> 31); }

// Each DC is sent as its difference from the last, with that difference's
// sign flipped when the last one was negative.
void encodeDcs(const QuantisedPlane& plane, int blocks, BitWriter& bits) {
  const std::int16_t* dcs = plane.levels[0];
  putCodeword(bits, kFirstDcCodebook, interleaveSign(dcs[0]));
  int lastNegative = 0;  // 0 or -1
  std::size_t book = kDcCodebooks.size() - 1;
  for (int b = 1; b < blocks; ++b) {
    const int difference = dcs[b] - dcs[b - 1];
    const unsigned code = interleaveSign((difference ^ lastNegative) - lastNegative);
    putCodeword(bits, kDcCodebooks[book], code);
    book = std::min<std::size_t>((code + (code & 1)) >> 1, kDcCodebooks.size() - 1);
    lastNegative = difference < 0 ? -1 : 0;
  }
}

void encodeAcs(const QuantisedPlane& plane, int blocks, BitWriter& bits) {
  const std::uint32_t inSlice = blocks == 32 ? ~0u : (1u << blocks) - 1;
  std::size_t runBook = kRunCodebook[kFirstRun], levelBook = kLevelCodebook[kFirstLevel];
  int run = 0;
  for (int i = 1; i < kCoefficients; ++i) {
    const int position = kProgressiveScan[static_cast<std::size_t>(i)];
    int next = 0;  // the first block of this position not yet counted
    for (std::uint32_t left = plane.nonzero[position] & inSlice; left != 0; left &= left - 1) {
      const int b = __builtin_ctz(left);
      run += b - next;
      next = b + 1;
      const int level = plane.levels[position][b];
      const unsigned magnitude = static_cast<unsigned>(std::abs(level));
      putCodeword(bits, kAcCodebooks[runBook], static_cast<unsigned>(run));
      putCodeword(bits, kAcCodebooks[levelBook], magnitude - 1);
      bits.put(level < 0, 1);
      runBook = kRunCodebook[std::min<std::size_t>(static_cast<std::size_t>(run), kRunCodebook.size() - 1)];
      levelBook = kLevelCodebook[std::min<std::size_t>(magnitude, kLevelCodebook.size() - 1)];
      run = 0;
    }
    run += blocks - next;
  }
}

// A change of up to 64 either way in 8 bits, any other in 17.
void putAlphaChange(BitWriter& bits, int value, int last) {
  constexpr int kNear = 64, kWrap = 1 << 16;
  int change = (value - last) & (kWrap - 1);
  if (change >= kWrap - kNear) change -= kWrap;
  if (change == 0 || change < -kNear || change > kNear) {
    bits.put((1u << 16) | static_cast<unsigned>(change), 17);
  } else {
    bits.put(static_cast<unsigned>(((std::abs(change) - 1) << 1) | (change < 0)), 8);
  }
}

// Repeats before a change: none in 1 bit, up to 15 in 5, more in 16.
void putAlphaRun(BitWriter& bits, int run) {
  if (run == 0) {
    bits.put(1, 1);
  } else {
    bits.put(static_cast<unsigned>(run), run < 16 ? 5 : 16);
  }
}

}  // namespace

void encodeCoefficients(const QuantisedPlane& plane, int blocks, BitWriter& bits) {
  encodeDcs(plane, blocks, bits);
  encodeAcs(plane, blocks, bits);
}

void encodeAlpha(const SliceSamples& samples, int width, BitWriter& bits) {
  constexpr int kBeforeFirst = 0xFFFF;
  int last = samples.alpha[0][0];
  putAlphaChange(bits, last, kBeforeFirst);
  int run = -1;  // the first value is sent already
  for (const auto& row : samples.alpha) {
    for (int x = 0; x < width; ++x) {
      if (row[x] == last) {
        ++run;
        continue;
      }
      putAlphaRun(bits, run);
      putAlphaChange(bits, row[x], last);
      last = row[x];
      run = 0;
    }
  }
  if (run > 0) putAlphaRun(bits, run);
}

}  // namespace media::prores
