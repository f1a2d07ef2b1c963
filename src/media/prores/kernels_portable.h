#pragma once

#include "media/prores/kernels.h"

namespace media::prores {

extern const Kernels kPortableKernels;

// The lanes of a quantised plane in bitstream order, with their masks.
void putInBlockOrder(const std::int16_t (*byLane)[kMostBlocksPerSlice], BlockOrder order,
                     QuantisedPlane* out);

}  // namespace media::prores
