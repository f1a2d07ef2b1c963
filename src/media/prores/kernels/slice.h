#pragma once

#include <cstdint>

#include "media/prores/kernels/format.h"

namespace media::prores {

// The samples of one slice: 16 rows of 128 columns (8 macroblocks; a
// narrower slice uses the left part). Y', Cb and Cr are laid out for
// transforming many blocks at once: sample (row, column) of block `lane` at
// [plane][row * 8 + column][lane], the lanes in raster order of the slice's
// 8x8 blocks (lane = 16 * (y / 8) + x / 8). Alpha stays in rows.
struct SliceSamples {
  static constexpr int kRows = kMacroblockSide;
  static constexpr int kColumns = kMacroblockSide * kMostMacroblocksPerSlice;
  static constexpr int kLanesPerBlockRow = kColumns / kBlockSide;
  alignas(64) std::int16_t planes[3][kCoefficients][kMostBlocksPerSlice];
  alignas(64) std::uint16_t alpha[kRows][kColumns];
};

// The order in which the bitstream sends a macroblock's four blocks: luma
// row by row, chroma column by column.
enum class BlockOrder { Luma, Chroma };

// One plane of a slice after the transform and the quantiser, ready for the
// entropy coder: the level of coefficient `position` (row * 8 + column) of
// the b-th block in bitstream order at [position][b]; at position 0 the DC
// level. Bit b of nonzero[position] says that level is not 0.
struct QuantisedPlane {
  alignas(64) std::int16_t levels[kCoefficients][kMostBlocksPerSlice];
  std::uint32_t nonzero[kCoefficients];
};

}  // namespace media::prores
