#pragma once

#include <cstddef>
#include <cstdint>

#include "media/prores/kernels/bit_writer.h"
#include "media/prores/kernels/slice.h"

// The kernels in plain C++: for machines without the vector units the other
// versions use, and the reference every other version is held against.
namespace media::prores::portable {

void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, const std::uint8_t* ahead, SliceSamples* samples);
void transformAndQuantise(const std::int16_t (*samples)[kMostBlocksPerSlice], std::int16_t (*levels)[kMostBlocksPerSlice]);
void putInBlockOrder(const std::int16_t (*levels)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out);
int putAlphaRow(const std::uint16_t* row, int before, int run, int width, BitWriter* bits);

}  // namespace media::prores::portable
