#pragma once

// The transform and quantiser of one plane, written once for every vector
// unit. Included only by the vector kernels, each with a lane type `V` of
// its own (in an unnamed namespace, so that nothing built for one unit is
// shared with the rest of the program) that offers what dct8 needs and:
//   static constexpr int kLanes;
//   static V load(const std::int16_t*);         kLanes samples, widened
//   static void store(std::int16_t*, V);        kLanes levels, narrowed
//   V dcLevel() const; V acLevel(std::uint32_t reciprocal) const;

#include "media/prores/arithmetic.h"

namespace media::prores::vector {

template <class V>
void transformLanes(const std::int16_t (*samples)[kMostBlocksPerSlice],
                    std::int16_t (*byLane)[kMostBlocksPerSlice]) {
  for (int first = 0; first < kMostBlocksPerSlice; first += V::kLanes) {
    V x[kCoefficients];
    for (int i = 0; i < kCoefficients; ++i) x[i] = V::load(samples[i] + first);
    for (int row = 0; row < kBlockSide; ++row) arithmetic::dct8<arithmetic::RowPass>(x + row * kBlockSide);
    for (int column = 0; column < kBlockSide; ++column) {
      arithmetic::dct8<arithmetic::ColumnPass>(x + column, kBlockSide);
    }
    V::store(byLane[0] + first, x[0].dcLevel());
    for (int i = 1; i < kCoefficients; ++i) {
      V::store(byLane[i] + first, x[i].acLevel(arithmetic::kReciprocals.of[i]));
    }
  }
}

}  // namespace media::prores::vector
