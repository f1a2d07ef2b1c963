#pragma once

#include "media/prores/kernels/bit_writer.h"
#include "media/prores/kernels.h"
#include "media/prores/kernels/slice.h"

namespace media::prores {

// The DC and AC coefficients of the first `blocks` blocks of a plane: the
// DCs as predicted differences, the ACs interleaved across the blocks in scan
// order, as runs of zeros and levels in adaptive codebooks.
void encodeCoefficients(const QuantisedPlane& plane, int blocks, BitWriter& bits);

// The alpha of the slice's first `width` columns, row by row: differences
// from the last value and runs of repeats.
void encodeAlpha(const SliceSamples& samples, int width, const Kernels& kernels, BitWriter& bits);

}  // namespace media::prores
