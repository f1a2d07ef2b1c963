#pragma once

// The transform and the quantiser of one plane, written once for the
// portable and SSE2 kernels (AVX2 does both passes in 16-bit pairs and the
// AC quantiser in 16-bit lanes, taking the weights, the descaling and the DC
// quantiser from arithmetic.h). Included by
// each with a lane type `V` of its own (in an unnamed namespace, so that
// nothing built for one set is shared with the rest of the program) that
// offers what arithmetic.h's templates need and:
//   static constexpr int kLanes;
//   static V load(const std::int16_t*);         kLanes samples, widened
//   static void store(std::int16_t*, V);        kLanes levels, narrowed

#include "media/prores/arithmetic.h"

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

}  // namespace media::prores::kernel
