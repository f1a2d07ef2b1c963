// The kernels in plain C++, one lane at a time: for machines without the
// vector units the other versions use, and as their reference.

#include "media/prores/arithmetic.h"
#include "media/prores/kernels_portable.h"

namespace media::prores {

namespace {

using namespace arithmetic;

// One lane of 32-bit arithmetic that wraps, as the vector units' does.
struct Lane {
  // Unsigned, because overflow of a signed int would be undefined, while this wraps modulo 2^32.
  std::uint32_t v;
};
Lane operator+(Lane a, Lane b) { return {a.v + b.v}; }
Lane operator-(Lane a, Lane b) { return {a.v - b.v}; }
// A negative weight converts modulo 2^32, so the product's low 32 bits are those of the signed
// one.
Lane operator*(Lane a, int weight) { return {a.v * static_cast<std::uint32_t>(weight)}; }
// Divides by 2^n, rounding to nearest with ties upward; n must be at least 1. The cast to signed
// makes the shift keep the sign: for n = 2, 6 gives 8 >> 2 = 2 and -6 gives -4 >> 2 = -1.
Lane descale(Lane x, int n) {
  return {static_cast<std::uint32_t>(static_cast<std::int32_t>(x.v + (1u << (n - 1))) >> n)};
}

void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, SliceSamples* samples) {
  for (int y = 0; y < SliceSamples::kRows; ++y) {
    const std::uint8_t* row = bgra + y * stride;
    for (int x = 0; x < SliceSamples::kColumns; ++x) {
      const std::uint8_t* p = row + 4 * x;
      // Pixel x = 18, y = 9, for example, goes to position 1 * 8 + 2 = 10 of lane 16 * 1 + 2 = 18.
      const int position = (y % kBlockSide) * kBlockSide + x % kBlockSide;
      const int lane = SliceSamples::kLanesPerBlockRow * (y / kBlockSide) + x / kBlockSide;
      samples->planes[0][position][lane] = static_cast<std::int16_t>(component(kLuma, p[2], p[1], p[0]));
      samples->planes[1][position][lane] = static_cast<std::int16_t>(component(kBlueDifference, p[2], p[1], p[0]));
      samples->planes[2][position][lane] = static_cast<std::int16_t>(component(kRedDifference, p[2], p[1], p[0]));
      samples->alpha[y][x] = wideAlpha(p[3]);
    }
  }
}

void transformBlock(const std::int16_t (*samples)[kMostBlocksPerSlice], int lane,
                    std::int16_t (*levels)[kMostBlocksPerSlice]) {
  Lane block[kBlockSide][kBlockSide];
  for (int i = 0; i < kCoefficients; ++i) {
    // The conversion extends the sign, so a negative sample survives as its two's complement.
    block[i / kBlockSide][i % kBlockSide] = {static_cast<std::uint32_t>(samples[i][lane])};
  }
  for (auto& row : block) dct8<RowPass>(row);
  // The stride of kBlockSide steps down a column, as the block's rows are contiguous.
  for (int column = 0; column < kBlockSide; ++column) dct8<ColumnPass>(&block[0][column], kBlockSide);
  for (int position = 0; position < kCoefficients; ++position) {
    const int x = static_cast<std::int32_t>(block[position / kBlockSide][position % kBlockSide].v);
    levels[position][lane] = static_cast<std::int16_t>(position == 0 ? quantiseDc(x) : quantiseAc(x, position));
  }
}

void quantise(const std::int16_t (*samples)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out) {
  alignas(64) std::int16_t byLane[kCoefficients][kMostBlocksPerSlice];
  // Every lane must be done before the reordering, which reads across all of them at each
  // position.
  for (int lane = 0; lane < kMostBlocksPerSlice; ++lane) transformBlock(samples, lane, byLane);
  putInBlockOrder(byLane, order, out);
}

}  // namespace

void putInBlockOrder(const std::int16_t (*byLane)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out) {
  for (int position = 0; position < kCoefficients; ++position) {
    std::uint32_t nonzero = 0;
    for (int b = 0; b < kMostBlocksPerSlice; ++b) {
      const std::int16_t level = byLane[position][laneOf(b, order)];
      out->levels[position][b] = level;
      // Widened before the shift, so that block 31 can set the top bit.
      nonzero |= static_cast<std::uint32_t>(level != 0) << b;
    }
    out->nonzero[position] = nonzero;
  }
}

// The header's extern declaration gives this const external linkage; convert and quantise are
// reached only through it.
const Kernels kPortableKernels{convert, quantise};

}  // namespace media::prores
