// The kernels on NEON, which every arm64 machine has: four 32-bit lanes or
// eight 16-bit ones at a time.

#include <arm_neon.h>

#include <algorithm>

#include "media/prores/arm/kernels_arm.h"
#include "media/prores/kernels/alpha_codes.h"
#include "media/prores/kernels/arithmetic.h"
#include "media/prores/kernels/kernel_template.h"

namespace media::prores::neon {

namespace {

using namespace arithmetic;

struct V4 {
  int32x4_t v;

  static V4 splat(int x) { return {vdupq_n_s32(x)}; }
  static void store(std::int16_t* to, V4 x) { vst1_s16(to, vqmovn_s32(x.v)); }
};
V4 operator+(V4 a, V4 b) { return {vaddq_s32(a.v, b.v)}; }
V4 operator-(V4 a, V4 b) { return {vsubq_s32(a.v, b.v)}; }
V4 operator&(V4 a, V4 b) { return {vandq_s32(a.v, b.v)}; }
V4 operator*(V4 a, int weight) { return {vmulq_n_s32(a.v, weight)}; }
// NEON shifts by a count in a register, rightwards when it is negative.
V4 shiftRightArithmetic(V4 x, int n) { return {vshlq_s32(x.v, vdupq_n_s32(-n))}; }
V4 shiftRightLogical(V4 x, int n) {
  return {vreinterpretq_s32_u32(vshlq_u32(vreinterpretq_u32_s32(x.v), vdupq_n_s32(-n)))};
}
V4 magnitude(V4 x) { return {vabsq_s32(x.v)}; }
V4 withSignOf(V4 m, V4 x) {
  const int32x4_t sign = vshrq_n_s32(x.v, 31);
  return {vsubq_s32(veorq_s32(m.v, sign), sign)};
}
V4 multiplyPairsAndAdd(V4 a, V4 b) {
  const int16x8_t a16 = vreinterpretq_s16_s32(a.v), b16 = vreinterpretq_s16_s32(b.v);
  return {vpaddq_s32(vmull_s16(vget_low_s16(a16), vget_low_s16(b16)), vmull_high_s16(a16, b16))};
}
using Weights4 = kernel::ColourWeights<V4>;

// Rows of four 32-bit values become columns.
void transpose4(uint32x4_t r[4]) {
  const uint32x4x2_t t01 = vtrnq_u32(r[0], r[1]), t23 = vtrnq_u32(r[2], r[3]);
  r[0] = vcombine_u32(vget_low_u32(t01.val[0]), vget_low_u32(t23.val[0]));
  r[1] = vcombine_u32(vget_low_u32(t01.val[1]), vget_low_u32(t23.val[1]));
  r[2] = vcombine_u32(vget_high_u32(t01.val[0]), vget_high_u32(t23.val[0]));
  r[3] = vcombine_u32(vget_high_u32(t01.val[1]), vget_high_u32(t23.val[1]));
}

// wideAlpha, lane by lane: a << 8, with min(a, 127) below, or 255 for 255.
uint16x8_t wideAlphas(uint16x8_t a) {
  const uint16x8_t low = vorrq_u16(vminq_u16(a, vdupq_n_u16(kLargestExactAlpha)),
                                   vandq_u16(vceqq_u16(a, vdupq_n_u16(255)), vdupq_n_u16(128)));
  return vorrq_u16(vshlq_n_u16(a, 8), low);
}

// Each pixel's blue in the low half of its lane and green in the high one;
// its red alone (an index out of range takes a zero).
constexpr uint8x16_t kBlueGreen = {0, 0xFF, 1, 0xFF, 4, 0xFF, 5, 0xFF, 8, 0xFF, 9, 0xFF, 12, 0xFF, 13, 0xFF};
constexpr uint8x16_t kRed = {2, 0xFF, 0xFF, 0xFF, 6, 0xFF, 0xFF, 0xFF, 10, 0xFF, 0xFF, 0xFF, 14, 0xFF, 0xFF, 0xFF};

// One row of the slice, four blocks at a time: their pixels, four columns
// at a time, turned so that each lane holds one block.
void convertRow(const std::uint8_t* row, int y, const Weights4& weights, SliceSamples* samples) {
  const int firstLane = SliceSamples::kLanesPerBlockRow * (y / kBlockSide);
  for (int block = 0; block < SliceSamples::kLanesPerBlockRow; block += 4) {
    for (int half = 0; half < 2; ++half) {
      uint32x4_t pixels[4];
      for (int k = 0; k < 4; ++k) {
        pixels[k] = vreinterpretq_u32_u8(vld1q_u8(row + 32 * (block + k) + 16 * half));
      }
      transpose4(pixels);
      for (int c = 0; c < 4; ++c) {
        const uint8x16_t bytes = vreinterpretq_u8_u32(pixels[c]);
        const V4 blueGreen{vreinterpretq_s32_u8(vqtbl1q_u8(bytes, kBlueGreen))};
        const V4 red{vreinterpretq_s32_u8(vqtbl1q_u8(bytes, kRed))};
        const int position = (y % kBlockSide) * kBlockSide + 4 * half + c;
        V4 values[3];
        kernel::components(weights, blueGreen, red, values);
        for (int p = 0; p < 3; ++p) V4::store(&samples->planes[p][position][firstLane + block], values[p]);
      }
    }
  }
  for (int x = 0; x < SliceSamples::kColumns; x += 16) {
    const uint8x16_t alphas = vld4q_u8(row + 4 * x).val[3];
    vst1q_u16(&samples->alpha[y][x], wideAlphas(vmovl_u8(vget_low_u8(alphas))));
    vst1q_u16(&samples->alpha[y][x + 8], wideAlphas(vmovl_high_u8(alphas)));
  }
}

// Bit i set for each lane i that is not zero.
unsigned nonzeroLanes(int16x8_t levels) {
  constexpr uint16x8_t kBits = {1, 2, 4, 8, 16, 32, 64, 128};
  return vaddvq_u16(vandq_u16(vtstq_s16(levels, levels), kBits));
}

}  // namespace

void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, const std::uint8_t* /*ahead*/, SliceSamples* samples) {
  const Weights4 weights;
  for (int y = 0; y < SliceSamples::kRows; ++y) convertRow(bgra + y * stride, y, weights, samples);
}

namespace {

// Eight lanes of 32-bit values as two vectors of four.
using Halves = kernel::Halves<V4>;
// The halves back in eight 16-bit lanes.
int16x8_t packed(Halves x) { return vcombine_s16(vqmovn_s32(x.low.v), vqmovn_s32(x.high.v)); }

// Eight 16-bit lanes, the transform's inputs.
struct V8 {
  int16x8_t v;
};
V8 operator+(V8 a, V8 b) { return {vaddq_s16(a.v, b.v)}; }
V8 operator-(V8 a, V8 b) { return {vsubq_s16(a.v, b.v)}; }
// a * wa + b * wb, lane by lane, in widening multiplies (the weights fit 16 bits).
Halves weighted(V8 a, int wa, V8 b, int wb) {
  const auto w = [](int weight) { return static_cast<std::int16_t>(weight); };
  return {{vmlal_n_s16(vmull_n_s16(vget_low_s16(a.v), w(wa)), vget_low_s16(b.v), w(wb))},
          {vmlal_high_n_s16(vmull_high_n_s16(a.v, w(wa)), b.v, w(wb))}};
}

}  // namespace

// Eight blocks at a time, both passes on 16-bit inputs (the row pass's
// outputs narrowed back to 16 bits), the quantisers in 32-bit lanes.
void transformAndQuantise(const std::int16_t (*samples)[kMostBlocksPerSlice], std::int16_t (*levels)[kMostBlocksPerSlice]) {
  for (int first = 0; first < kMostBlocksPerSlice; first += 8) {
    V8 rows[kCoefficients];
    for (int row = 0; row < kBlockSide; ++row) {
      V8 x[kBlockSide];
      for (int c = 0; c < kBlockSide; ++c) x[c] = {vld1q_s16(samples[row * kBlockSide + c] + first)};
      Halves out[kBlockSide];
      kernel::dct8InPairs<RowPass>(x, 1, out);
      for (int c = 0; c < kBlockSide; ++c) rows[row * kBlockSide + c] = {packed(out[c])};
    }
    for (int column = 0; column < kBlockSide; ++column) {
      Halves out[kBlockSide];
      kernel::dct8InPairs<ColumnPass>(rows + column, kBlockSide, out);
      for (int row = 0; row < kBlockSide; ++row) {
        const int position = row * kBlockSide + column;
        const Halves& x = out[row];
        const Halves quantised = position == 0 ? Halves{quantiseDcLanes(x.low), quantiseDcLanes(x.high)}
                                               : Halves{quantiseAcLanes(x.low, position), quantiseAcLanes(x.high, position)};
        vst1q_s16(levels[position] + first, packed(quantised));
      }
    }
  }
}

// The blocks of two lane rows (16 lanes each) in bitstream order: luma takes
// pairs from each row in turn, chroma single lanes.
void putInBlockOrder(const std::int16_t (*byLane)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out) {
  for (int position = 0; position < kCoefficients; ++position) {
    std::uint32_t nonzero = 0;
    for (int eighth = 0; eighth < 2; ++eighth) {
      const int16x8_t top = vld1q_s16(byLane[position] + 8 * eighth);
      const int16x8_t bottom = vld1q_s16(byLane[position] + 16 + 8 * eighth);
      int16x8_t first, second;
      if (order == BlockOrder::Luma) {
        const int32x4_t t = vreinterpretq_s32_s16(top), b = vreinterpretq_s32_s16(bottom);
        first = vreinterpretq_s16_s32(vzip1q_s32(t, b));
        second = vreinterpretq_s16_s32(vzip2q_s32(t, b));
      } else {
        first = vzip1q_s16(top, bottom);
        second = vzip2q_s16(top, bottom);
      }
      vst1q_s16(out->levels[position] + 16 * eighth, first);
      vst1q_s16(out->levels[position] + 16 * eighth + 8, second);
      nonzero |= (nonzeroLanes(first) | nonzeroLanes(second) << 8) << (16 * eighth);
    }
    out->nonzero[position] = nonzero;
  }
}

namespace {

// Eight samples' codes, the changes' and the runs' before them joined in
// 32-bit lanes (a run is shorter than a slice's 2048 samples, so its code
// fits 11 bits, and with a change's 17 the value fits 28 though its length
// may reach 33), for samples 0-3 in `low` and 4-7 in `high`.
struct Codes {
  uint32x4_t low, high, lowLength, highLength;
};

// A sample's code from its run's and its change's, in 32-bit lanes: nothing
// where `changed` is clear.
void joinCodes(uint32x4_t changed, uint32x4_t near, uint16x4_t nearBits, uint16x4_t difference, uint16x4_t runBits,
               uint16x4_t runLength, uint32x4_t* code, uint32x4_t* length) {
  const uint32x4_t change = vbslq_u32(near, vmovl_u16(nearBits), vorrq_u32(vmovl_u16(difference), vdupq_n_u32(1u << 16)));
  const uint32x4_t changeLength = vbslq_u32(near, vdupq_n_u32(8), vdupq_n_u32(17));
  const uint32x4_t joined = vorrq_u32(vshlq_u32(vmovl_u16(runBits), vreinterpretq_s32_u32(changeLength)), change);
  *code = vandq_u32(changed, joined);
  *length = vandq_u32(changed, vaddq_u32(vmovl_u16(runLength), changeLength));
}

// A 16-bit lane mask widened to 32 bits, lanes 0-3 or 4-7.
uint32x4_t wideMask(uint16x4_t mask) { return vreinterpretq_u32_s32(vmovl_s16(vreinterpret_s16_u16(mask))); }

// The codes put two samples to a put, the even sample's first.
void putCodes(const Codes& codes, BitWriter& writer) {
  const uint32x4_t evens = vuzp1q_u32(codes.low, codes.high), odds = vuzp2q_u32(codes.low, codes.high);
  const uint32x4_t evenLengths = vuzp1q_u32(codes.lowLength, codes.highLength);
  const uint32x4_t oddLengths = vuzp2q_u32(codes.lowLength, codes.highLength);
  alignas(16) std::uint64_t bits[4];
  alignas(16) std::uint32_t lengths[4];
  vst1q_u64(bits, vorrq_u64(vshlq_u64(vmovl_u32(vget_low_u32(evens)), vreinterpretq_s64_u64(vmovl_u32(vget_low_u32(oddLengths)))),
                            vmovl_u32(vget_low_u32(odds))));
  vst1q_u64(bits + 2, vorrq_u64(vshlq_u64(vmovl_high_u32(evens), vreinterpretq_s64_u64(vmovl_high_u32(oddLengths))),
                                vmovl_high_u32(odds)));
  vst1q_u32(lengths, vaddq_u32(evenLengths, oddLengths));
  for (int pair = 0; pair < 4; ++pair) writer.putOrNothing(bits[pair], static_cast<int>(lengths[pair]));
}

}  // namespace

// Eight samples at a time: the changes; the runs before them from where the
// last change before each was, a running maximum of the changed samples'
// places, and the last change before the eight; then the codes. Places are
// offset to be more than 0, the place of none.
int putAlphaRow(const std::uint16_t* row, int before, int run, int width, BitWriter* bits) {
  BitWriter writer = *bits;  // in registers, not in memory that the stores might alias
  constexpr int kPlaceOffset = 2049;  // more than a slice's samples
  const uint16x8_t zero = vdupq_n_u16(0), one = vdupq_n_u16(1);
  constexpr uint16x8_t kPlaces = {0, 1, 2, 3, 4, 5, 6, 7};
  int carry = kPlaceOffset - 1 - run;  // where the last change was
  for (int x = 0; x < width; x += 8) {
    const uint16x8_t samples = vld1q_u16(row + x);
    const uint16x8_t previous =
        x == 0 ? vextq_u16(vdupq_n_u16(static_cast<std::uint16_t>(before)), samples, 7) : vld1q_u16(row + x - 1);
    const uint16x8_t difference = vsubq_u16(samples, previous);
    const uint16x8_t changed = vtstq_u16(difference, difference);
    // Near: within 64 either way (and not 0, which `changed` leaves out).
    const uint16x8_t near =
        vcleq_u16(vaddq_u16(difference, vdupq_n_u16(alpha::kNearChange)), vdupq_n_u16(2 * alpha::kNearChange));
    const uint16x8_t nearBits =
        vorrq_u16(vshlq_n_u16(vsubq_u16(vreinterpretq_u16_s16(vabsq_s16(vreinterpretq_s16_u16(difference))), one), 1),
                  vshrq_n_u16(difference, 15));

    const uint16x8_t here = vaddq_u16(kPlaces, vdupq_n_u16(static_cast<std::uint16_t>(x + kPlaceOffset)));
    const uint16x8_t places = vandq_u16(changed, here);
    uint16x8_t soFar = vmaxq_u16(places, vextq_u16(zero, places, 7));
    soFar = vmaxq_u16(soFar, vextq_u16(zero, soFar, 6));
    soFar = vmaxq_u16(soFar, vextq_u16(zero, soFar, 4));
    const uint16x8_t lastBefore = vmaxq_u16(vextq_u16(zero, soFar, 7), vdupq_n_u16(static_cast<std::uint16_t>(carry)));
    carry = std::max<int>(carry, vmaxvq_u16(places));
    const uint16x8_t repeats = vsubq_u16(vsubq_u16(here, one), lastBefore);
    const uint16x8_t runLength = vbslq_u16(vceqzq_u16(repeats), one,
                                           vbslq_u16(vcltq_u16(repeats, vdupq_n_u16(16)), vdupq_n_u16(5), vdupq_n_u16(16)));
    const uint16x8_t runBits = vmaxq_u16(repeats, one);

    Codes codes;
    joinCodes(wideMask(vget_low_u16(changed)), wideMask(vget_low_u16(near)), vget_low_u16(nearBits),
              vget_low_u16(difference), vget_low_u16(runBits), vget_low_u16(runLength), &codes.low, &codes.lowLength);
    joinCodes(wideMask(vget_high_u16(changed)), wideMask(vget_high_u16(near)), vget_high_u16(nearBits),
              vget_high_u16(difference), vget_high_u16(runBits), vget_high_u16(runLength), &codes.high,
              &codes.highLength);
    putCodes(codes, writer);
  }
  *bits = writer;
  return width + kPlaceOffset - 1 - carry;
}

}  // namespace media::prores::neon
