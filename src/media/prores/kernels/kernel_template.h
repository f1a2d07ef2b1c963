#pragma once

// What the kernels of several sets share, written once on a lane type of
// each set's own (in an unnamed namespace, so that nothing built for one set
// is shared with the rest of the program):
// - the transform and the quantiser of one plane, for the portable and SSE2
//   kernels (AVX2 and NEON do both passes on 16-bit inputs multiplied in
//   pairs, AVX2 the AC quantiser in 16-bit lanes too, taking the weights,
//   the descaling and the quantisers from arithmetic.h), on a type `V` that
//   offers what arithmetic.h's templates need and:
//     static constexpr int kLanes;
//     static V load(const std::int16_t*);         kLanes samples, widened
//     static void store(std::int16_t*, V);        kLanes levels, narrowed
// - the colour conversion's weighted sums, for SSE2, AVX2 and NEON, on
//   32-bit lanes `L` with splat, +, -, &, shiftRightArithmetic and
//     L multiplyPairsAndAdd(L a, L b);   each lane's two 16-bit halves
//                                        multiplied and the products added
// - the transform's passes on 16-bit inputs multiplied in pairs, for AVX2 and
//   NEON, on 16-bit lanes `S` with + and -, giving 32-bit lanes `W` with
//   what arithmetic.h's descale needs and
//     W weighted(S a, int wa, S b, int wb);   a * wa + b * wb, widened

#include <cstddef>
#include <cstdint>

#include "media/prores/kernels/arithmetic.h"

namespace media::prores::kernel {

template <class V>
void transformAndQuantiseLanes(const std::int16_t (*samples)[kMostBlocksPerSlice],
                               std::int16_t (*levels)[kMostBlocksPerSlice]) {
  for (int first = 0; first < kMostBlocksPerSlice; first += V::kLanes) {
    V x[kCoefficients];
    for (int i = 0; i < kCoefficients; ++i) x[i] = V::load(samples[i] + first);
    for (int row = 0; row < kBlockSide; ++row) arithmetic::dct8<arithmetic::RowPass>(x + row * kBlockSide);
    for (int column = 0; column < kBlockSide; ++column) {
      arithmetic::dct8<arithmetic::ColumnPass>(x + column, kBlockSide);
    }
    V::store(levels[0] + first, arithmetic::quantiseDcLanes(x[0]));
    for (int i = 1; i < kCoefficients; ++i) V::store(levels[i] + first, arithmetic::quantiseAcLanes(x[i], i));
  }
}

// Twice a set's 32-bit lanes, as two vectors `L`: the widened outputs of its
// 16-bit lanes.
template <class L>
struct Halves {
  L low, high;
  static Halves splat(int x) { return {L::splat(x), L::splat(x)}; }
};
template <class L>
Halves<L> operator+(Halves<L> a, Halves<L> b) {
  return {a.low + b.low, a.high + b.high};
}
template <class L>
Halves<L> operator-(Halves<L> a, Halves<L> b) {
  return {a.low - b.low, a.high - b.high};
}
template <class L>
Halves<L> shiftRightArithmetic(Halves<L> x, int n) {
  return {shiftRightArithmetic(x.low, n), shiftRightArithmetic(x.high, n)};
}

// dct8 of inputs x[0], x[stride] ... x[7 * stride], each output one or two
// pairs of widening multiplies of the inputs' pairwise sums and differences
// (arithmetic.h's OddWeights): exact while those fit 16 bits, as those of
// 10-bit samples do, and those of the row pass's outputs, which stay below
// 2^14.
template <class Pass, class S, class W>
void dct8InPairs(const S* x, std::ptrdiff_t stride, W (&out)[kBlockSide]) {
  using namespace arithmetic;
  const auto at = [&](int i) { return x[i * stride]; };
  const S s07 = at(0) + at(7), d07 = at(0) - at(7);
  const S s16 = at(1) + at(6), d16 = at(1) - at(6);
  const S s25 = at(2) + at(5), d25 = at(2) - at(5);
  const S s34 = at(3) + at(4), d34 = at(3) - at(4);
  const W evenSum = weighted(s07, 1, s34, 1), oddSum = weighted(s16, 1, s25, 1);
  out[0] = Pass::even(evenSum + oddSum);
  out[4] = Pass::even(evenSum - oddSum);
  const auto evenPart = [&](int onEven, int onOdd) {
    return descale(weighted(s07, onEven, s34, -onEven) + weighted(s16, onOdd, s25, -onOdd), Pass::kShift);
  };
  out[2] = evenPart(kEven2OnEven, kEven2OnOdd);
  out[6] = evenPart(kEven6OnEven, kEven6OnOdd);
  const auto oddPart = [&](const OddWeights& w) {
    return descale(weighted(d34, w.d34, d07, w.d07) + weighted(d16, w.d16, d25, w.d25), Pass::kShift);
  };
  out[7] = oddPart(kOdd7);
  out[5] = oddPart(kOdd5);
  out[3] = oddPart(kOdd3);
  out[1] = oddPart(kOdd1);
}

// Packed pixels to one component: a weighted sum of B and G in the 16-bit
// halves of each lane, and one of R.
template <class L>
struct Weighting {
  L blueGreen, red, offset;
  int shift;
  explicit Weighting(const arithmetic::Weights& w)
      : blueGreen(L::splat(static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(w.g)) << 16) |
                                            static_cast<std::uint16_t>(w.b)))),
        red(L::splat(static_cast<std::uint16_t>(w.r))),
        offset(L::splat(w.offset)),
        shift(w.shift) {}
  L sum(L blueGreenPixels, L redPixels) const {
    return multiplyPairsAndAdd(blueGreenPixels, blueGreen) + multiplyPairsAndAdd(redPixels, red) + offset;
  }
};

template <class L>
struct ColourWeights {
  Weighting<L> luma{arithmetic::kLuma}, blue{arithmetic::kBlueDifference}, red{arithmetic::kRedDifference};
};

// The three components of a lane's pixels, as arithmetic.h rounds them. Y''s
// error fits 16 bits, so the pairs' multiply serves for the compensation.
template <class L>
void components(const ColourWeights<L>& weights, L blueGreen, L red, L (&out)[3]) {
  using namespace arithmetic;
  const L ySum = weights.luma.sum(blueGreen, red);
  const L yErr = L::splat(kYErrorOne) - (ySum & L::splat((1 << kLuma.shift) - 1));
  out[0] = shiftRightArithmetic(ySum, kLuma.shift);
  const Weighting<L>* chroma[3] = {nullptr, &weights.blue, &weights.red};
  const int compensations[3] = {0, kBlueCompensation, kRedCompensation};
  for (int p = 1; p < 3; ++p) {
    const L makeUp = shiftRightArithmetic(multiplyPairsAndAdd(yErr, L::splat(compensations[p])), kCompensationShift);
    out[p] = shiftRightArithmetic(chroma[p]->sum(blueGreen, red) - makeUp, chroma[p]->shift);
  }
}

}  // namespace media::prores::kernel
