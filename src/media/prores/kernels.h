#pragma once

#include <cstddef>
#include <cstdint>

#include "media/prores/slice.h"

namespace media::prores {

// The encoder's inner loops, in one version per instruction set; every
// version gives exactly the same results.
enum class InstructionSet { Portable, Sse2, Avx2 };

// The fastest that this machine runs.
InstructionSet bestInstructionSet();

struct Kernels {
  // 16 rows of 128 BGRA pixels, `stride` bytes apart, into a slice's
  // samples: BT.709 Y'CbCr in 10-bit video range, rounded to nearest, and
  // 16-bit alpha (arithmetic::wideAlpha).
  void (*convert)(const std::uint8_t* bgra, std::ptrdiff_t stride, SliceSamples* samples);
  // One plane of a slice: the forward DCT of its 32 blocks, the finest
  // quantiser, the blocks put into bitstream order, and the nonzero masks.
  void (*quantise)(const std::int16_t (*samples)[kMostBlocksPerSlice], BlockOrder order,
                   QuantisedPlane* out);
};

const Kernels& kernelsFor(InstructionSet set);

}  // namespace media::prores
