#pragma once

#include <cstddef>
#include <cstdint>

#include "media/prores/kernels/entries.h"

// The kernels on arm64's vector unit, NEON, which every arm64 machine has.
namespace media::prores::arm {

bool machineHas(InstructionSet set);
// The entries of NEON put in `kernels`, where `allowed` names it.
void takeKernels(InstructionSetMask allowed, Kernels* kernels);

}  // namespace media::prores::arm

namespace media::prores::neon {
void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, const std::uint8_t* ahead, SliceSamples* samples);
void transformAndQuantise(const std::int16_t (*samples)[kMostBlocksPerSlice], std::int16_t (*levels)[kMostBlocksPerSlice]);
void putInBlockOrder(const std::int16_t (*levels)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out);
int putAlphaRow(const std::uint16_t* row, int before, int run, int width, BitWriter* bits);
}  // namespace media::prores::neon
