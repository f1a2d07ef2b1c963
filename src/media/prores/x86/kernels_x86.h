#pragma once

#include <cstddef>
#include <cstdint>

#include "media/prores/kernels/entries.h"

// The kernels on x86's vector units: SSE2, which every x86-64 has, and AVX2,
// built for and chosen only on machines that have it.
namespace media::prores::x86 {

bool machineHas(InstructionSet set);
// The entries of the sets among `allowed` that this machine runs put in
// `kernels`, the most capable last.
void takeKernels(InstructionSetMask allowed, Kernels* kernels);

}  // namespace media::prores::x86

namespace media::prores::sse2 {
void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, const std::uint8_t* ahead, SliceSamples* samples);
void transformAndQuantise(const std::int16_t (*samples)[kMostBlocksPerSlice], std::int16_t (*levels)[kMostBlocksPerSlice]);
void putInBlockOrder(const std::int16_t (*levels)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out);
}  // namespace media::prores::sse2

namespace media::prores::avx2 {
void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, const std::uint8_t* ahead, SliceSamples* samples);
void transformAndQuantise(const std::int16_t (*samples)[kMostBlocksPerSlice], std::int16_t (*levels)[kMostBlocksPerSlice]);
void putInBlockOrder(const std::int16_t (*levels)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out);
int putAlphaRow(const std::uint16_t* row, int before, int run, int width, BitWriter* bits);
}  // namespace media::prores::avx2
