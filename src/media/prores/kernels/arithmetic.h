#pragma once

#include <cstddef>
#include <cstdint>

#include "media/prores/kernels/format.h"
#include "media/prores/kernels/slice.h"

// The arithmetic that every instruction set's kernels share, so that they
// agree to the bit: the colour weights, the integer DCT, the quantiser and
// the order of blocks. The transform and the quantiser are written once, on
// a lane type `V` of wrapping 32-bit arithmetic that each set defines for
// its own vectors (Scalar below is the portable one): V::splat(int), +, -, &,
// * by a constant, shiftRightArithmetic, shiftRightLogical, magnitude, and
// withSignOf(magnitude, x).
namespace media::prores::arithmetic {

// Full-range 8-bit R'G'B' to a BT.709 10-bit video-range component:
// (r * R + g * G + b * B + offset) >> shift. The weights, found by search,
// round to nearest: the result is never more than 0.508 LSB from the exact
// value (0.5 is rounding itself; the rest is the weights' precision). The
// colour differences are rounded otherwise, below.
struct Weights {
  std::int16_t r, g, b;
  std::int32_t offset;
  int shift;
};
inline constexpr Weights kLuma{5983, 20127, 2032, (64 << 13) + (1 << 12) - 9, 13};
inline constexpr Weights kBlueDifference{-6596, -22189, 28785, (512 << 14) + (1 << 13), 14};
inline constexpr Weights kRedDifference{28784, -26145, -2639, (512 << 14) + (1 << 13), 14};

// The weighted sum before its shift: the component in 1 / 2^shift of a step,
// rounded to nearest once shifted.
inline int weightedSum(const Weights& w, int r, int g, int b) { return w.r * r + w.g * g + w.b * b + w.offset; }

// Rounding each plane to nearest on its own lets the errors of two planes add
// up in R (Y' and Cr) or in B (Y' and Cb), and saturated colours come back
// off by up to 0.37 of an 8-bit step before any decoder's own rounding. So
// Y' is rounded to nearest, and each colour difference then to the nearest
// value of what makes up for Y''s error in its primary: Cr by 896 / (876 *
// 1.5748) of it, Cb by 896 / (876 * 1.8556). Over every colour, Y' is then
// within 0.51 of exact, Cb within 0.79 and Cr within 0.84, and an exact
// inverse gives R within 0.23 of an 8-bit step, G 0.30 and B 0.27.
inline constexpr int kYErrorOne = 1 << 12;  // half a step of Y', in its sum's units
// Y''s error after rounding, +-half a step in units of 1/8192 of one.
inline int yError(int ySum) { return kYErrorOne - (ySum & ((1 << kLuma.shift) - 1)); }
// What makes up for it, in 1/16384 of a chroma step per 1/8192 of a luma
// one, times 4096: 2 * 896 / (876 * 2 (1 - K)).
inline constexpr int kCompensationShift = 12;
inline constexpr int kBlueCompensation = 4515;
inline constexpr int kRedCompensation = 5321;
inline int compensated(int chromaSum, int yErr, int compensation, int shift) {
  return (chromaSum - ((yErr * compensation) >> kCompensationShift)) >> shift;
}

inline int component(const Weights& w, int r, int g, int b) { return weightedSum(w, r, g, b) >> w.shift; }

// 8-bit alpha a as a 16-bit value that every decoder brings back to a: a *
// 257, as a 16-bit decoder expects, except where FFmpeg's decoder, which
// keeps 12 of the 16 bits and rounds those to 8, would give a + 1 (a from 128
// to 254). There it is 256 a + 127, the nearest value that this decoder, and
// every conversion to 8 bits that truncates or rounds, still gives as a.
inline constexpr int kLargestExactAlpha = 127;
inline constexpr std::uint16_t wideAlpha(int a) {
  const int low = a == 255 ? 255 : (a < kLargestExactAlpha ? a : kLargestExactAlpha);
  return static_cast<std::uint16_t>(a << 8 | low);
}

// x / 2^n rounded half up.
template <class V>
V descale(V x, int n) {
  return shiftRightArithmetic(x + V::splat(1 << (n - 1)), n);
}

// The slow-but-accurate integer DCT of the JPEG reference (the Loeffler,
// Ligtenberg and Moschytz factorisation in 13-bit fixed point), in its 10-bit
// form: rows first, keeping one extra bit, then columns, leaving the
// coefficients eight times the orthonormal DCT's. `T` is a lane type.
struct RowPass {
  static constexpr int kShift = 12;  // 13 bits of the weights less the one kept
  template <class T>
  static T even(T x) {
    return x + x;
  }
};
struct ColumnPass {
  static constexpr int kShift = 15;  // the 13 bits and two more
  template <class T>
  static T even(T x) {
    return descale(x, 2);
  }
};

// The weights, 2^13 times: sqrt(2) times sums of cosines of k * pi / 16.
inline constexpr int kW0298 = 2446, kW0390 = 3196, kW0541 = 4433, kW0765 = 6270, kW0899 = 7373,
                     kW1175 = 9633, kW1501 = 12299, kW1847 = 15137, kW1961 = 16069,
                     kW2053 = 16819, kW2562 = 20995, kW3072 = 25172;

// Transforms v[0], v[stride], ... v[7 * stride] in place: a row, or a column.
template <class Pass, class T>
inline void dct8(T* v, std::ptrdiff_t stride = 1) {
  T* const at[8] = {v, v + stride, v + 2 * stride, v + 3 * stride,
                    v + 4 * stride, v + 5 * stride, v + 6 * stride, v + 7 * stride};
  const T s07 = *at[0] + *at[7], d07 = *at[0] - *at[7];
  const T s16 = *at[1] + *at[6], d16 = *at[1] - *at[6];
  const T s25 = *at[2] + *at[5], d25 = *at[2] - *at[5];
  const T s34 = *at[3] + *at[4], d34 = *at[3] - *at[4];

  const T evenSum = s07 + s34, evenDifference = s07 - s34;
  const T oddSum = s16 + s25, oddDifference = s16 - s25;
  *at[0] = Pass::even(evenSum + oddSum);
  *at[4] = Pass::even(evenSum - oddSum);
  const T rotation = (oddDifference + evenDifference) * kW0541;
  *at[2] = descale(rotation + evenDifference * kW0765, Pass::kShift);
  *at[6] = descale(rotation - oddDifference * kW1847, Pass::kShift);

  const T shared = (d34 + d16 + d25 + d07) * kW1175;
  const T a = (d34 + d07) * -kW0899, b = (d25 + d16) * -kW2562;
  const T c = (d34 + d16) * -kW1961 + shared, d = (d25 + d07) * -kW0390 + shared;
  *at[7] = descale(d34 * kW0298 + a + c, Pass::kShift);
  *at[5] = descale(d25 * kW2053 + b + d, Pass::kShift);
  *at[3] = descale(d16 * kW3072 + b + c, Pass::kShift);
  *at[1] = descale(d07 * kW1501 + a + d, Pass::kShift);
}

// dct8's outputs as sums of products of the inputs' pairwise sums and
// differences, for kernels that multiply those in pairs: the weights of the
// odd outputs on each of the four differences, the products summed ahead,
// and of the even ones on the sums, evenDifference and oddDifference spread
// over the sums that make them. The same integers dct8 adds up; each fits 16
// bits.
struct OddWeights {
  int d34, d07, d16, d25;
};
inline constexpr OddWeights kOdd7{kW0298 - kW0899 - kW1961 + kW1175, kW1175 - kW0899, kW1175 - kW1961, kW1175};
inline constexpr OddWeights kOdd5{kW1175, kW1175 - kW0390, kW1175 - kW2562, kW2053 - kW2562 - kW0390 + kW1175};
inline constexpr OddWeights kOdd3{kW1175 - kW1961, kW1175, kW3072 - kW2562 - kW1961 + kW1175, kW1175 - kW2562};
inline constexpr OddWeights kOdd1{kW1175 - kW0899, kW1501 - kW0899 - kW0390 + kW1175, kW1175, kW1175 - kW0390};
inline constexpr int kEven2OnEven = kW0541 + kW0765, kEven2OnOdd = kW0541;
inline constexpr int kEven6OnEven = kW0541, kEven6OnOdd = kW0541 - kW1847;

// The DC of a block of all 512s, which the bitstream sends as 0.
inline constexpr int kDcOffset = 16384;

// The finest quantiser divides each coefficient by its weight, truncating;
// for |x| < 2^15 and weights up to 8, (|x| * ceil(2^18 / q)) >> 18 is exact.
inline constexpr int kReciprocalShift = 18;
// ceil(2^shift / q) by position, in a plain array: the vector kernels,
// built for other instruction sets, must share no inline function with the
// rest of the program.
template <class Entry>
struct Reciprocals {
  Entry of[kCoefficients];
};
template <class Entry>
inline constexpr Reciprocals<Entry> reciprocals(int shift) {
  Reciprocals<Entry> r{};
  for (std::size_t i = 0; i < kCoefficients; ++i) {
    const std::uint32_t q = kHighQualityMatrix[i] * kFinestQuantiser;
    r.of[i] = static_cast<Entry>(((1u << shift) + q - 1) / q);
  }
  return r;
}
inline constexpr Reciprocals<std::uint32_t> kReciprocals = reciprocals<std::uint32_t>(kReciprocalShift);
// In 16-bit lanes, which multiply keeping the high half: (2|x| * ceil(2^17 /
// q)) >> 18 is exact as well, for |x| < 2^15.
inline constexpr Reciprocals<std::uint16_t> kHalfReciprocals = reciprocals<std::uint16_t>(kReciprocalShift - 1);
inline constexpr int kHalfReciprocalShift = kReciprocalShift - 16;  // after the high half
inline constexpr int kDcShift = 2;  // the DC weight is 4
static_assert(kHighQualityMatrix[0] * kFinestQuantiser == 1 << kDcShift);

// The DC, centred, divided by its weight rounding toward zero (negatives
// get the weight less one added first).
template <class V>
V quantiseDcLanes(V x) {
  const V centred = x - V::splat(kDcOffset);
  return shiftRightArithmetic(centred + (shiftRightArithmetic(centred, 31) & V::splat((1 << kDcShift) - 1)), kDcShift);
}
template <class V>
V quantiseAcLanes(V x, int position) {
  const V scaled = magnitude(x) * static_cast<int>(kReciprocals.of[position]);
  return withSignOf(shiftRightLogical(scaled, kReciprocalShift), x);
}

// One lane of wrapping 32-bit arithmetic, as the vector units' lanes are:
// the portable kernels' lane type. A level stored from a sample beyond 10
// bits would be cut to 16 bits, where the vector units saturate; samples are
// 10 bits.
struct Scalar {
  static constexpr int kLanes = 1;
  std::uint32_t v;
  static Scalar splat(int x) { return {static_cast<std::uint32_t>(x)}; }
  static Scalar load(const std::int16_t* from) { return splat(*from); }
  static void store(std::int16_t* to, Scalar x) { *to = static_cast<std::int16_t>(x.value()); }
  int value() const { return static_cast<std::int32_t>(v); }
};
inline Scalar operator+(Scalar a, Scalar b) { return {a.v + b.v}; }
inline Scalar operator-(Scalar a, Scalar b) { return {a.v - b.v}; }
inline Scalar operator&(Scalar a, Scalar b) { return {a.v & b.v}; }
inline Scalar operator*(Scalar a, int weight) { return {a.v * static_cast<std::uint32_t>(weight)}; }
inline Scalar shiftRightArithmetic(Scalar x, int n) { return {static_cast<std::uint32_t>(x.value() >> n)}; }
inline Scalar shiftRightLogical(Scalar x, int n) { return {x.v >> n}; }
inline Scalar magnitude(Scalar x) { return {x.value() < 0 ? 0u - x.v : x.v}; }
inline Scalar withSignOf(Scalar m, Scalar x) { return {x.value() < 0 ? 0u - m.v : m.v}; }

inline int quantiseAc(int x, int position) { return quantiseAcLanes(Scalar::splat(x), position).value(); }
inline int quantiseDc(int x) { return quantiseDcLanes(Scalar::splat(x)).value(); }

// The lane of the b-th block of a slice in bitstream order.
inline constexpr int laneOf(int b, BlockOrder order) {
  const int macroblock = b / kBlocksPerMacroblock, k = b % kBlocksPerMacroblock;
  const int column = order == BlockOrder::Luma ? k & 1 : k >> 1;
  const int row = order == BlockOrder::Luma ? k >> 1 : k & 1;
  return SliceSamples::kLanesPerBlockRow * row + 2 * macroblock + column;
}

}  // namespace media::prores::arithmetic
