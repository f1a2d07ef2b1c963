#include "media/prores/kernels/portable.h"

#include <algorithm>

#include "media/prores/kernels/alpha_codes.h"
#include "media/prores/kernels/arithmetic.h"
#include "media/prores/kernels/kernel_template.h"

namespace media::prores::portable {

using namespace arithmetic;

void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, const std::uint8_t* /*ahead*/, SliceSamples* samples) {
  for (int y = 0; y < SliceSamples::kRows; ++y) {
    const std::uint8_t* row = bgra + y * stride;
    for (int x = 0; x < SliceSamples::kColumns; ++x) {
      const std::uint8_t* p = row + 4 * x;
      const int position = (y % kBlockSide) * kBlockSide + x % kBlockSide;
      const int lane = SliceSamples::kLanesPerBlockRow * (y / kBlockSide) + x / kBlockSide;
      const int ySum = weightedSum(kLuma, p[2], p[1], p[0]);
      const int yErr = yError(ySum);
      samples->planes[0][position][lane] = static_cast<std::int16_t>(ySum >> kLuma.shift);
      samples->planes[1][position][lane] = static_cast<std::int16_t>(
          compensated(weightedSum(kBlueDifference, p[2], p[1], p[0]), yErr, kBlueCompensation, kBlueDifference.shift));
      samples->planes[2][position][lane] = static_cast<std::int16_t>(
          compensated(weightedSum(kRedDifference, p[2], p[1], p[0]), yErr, kRedCompensation, kRedDifference.shift));
      samples->alpha[y][x] = wideAlpha(p[3]);
    }
  }
}

void transformAndQuantise(const std::int16_t (*samples)[kMostBlocksPerSlice], std::int16_t (*levels)[kMostBlocksPerSlice]) {
  kernel::transformAndQuantiseLanes<Scalar>(samples, levels);
}

void putInBlockOrder(const std::int16_t (*levels)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out) {
  for (int position = 0; position < kCoefficients; ++position) {
    std::uint32_t nonzero = 0;
    for (int b = 0; b < kMostBlocksPerSlice; ++b) {
      const std::int16_t level = levels[position][laneOf(b, order)];
      out->levels[position][b] = level;
      nonzero |= static_cast<std::uint32_t>(level != 0) << b;
    }
    out->nonzero[position] = nonzero;
  }
}

// The changes first, in a loop without branches that compilers vectorise;
// then the runs, without a branch on whether a sample changed, which smooth
// or noisy alpha makes a coin toss; then the codes, two samples' to a put
// (at most 51 bits: a sample after 16 repeats or more follows one that
// repeats).
int putAlphaRow(const std::uint16_t* row, int before, int run, int width, BitWriter* bits) {
  std::uint16_t previous[SliceSamples::kColumns];
  previous[0] = static_cast<std::uint16_t>(before);
  std::copy(row, row + width - 1, previous + 1);
  Codeword changes[SliceSamples::kColumns];
  for (int x = 0; x < width; ++x) changes[x] = alpha::changeCode(row[x], previous[x]);
  Codeword codes[SliceSamples::kColumns];
  for (int x = 0; x < width; ++x) {
    const bool changed = row[x] != previous[x];
    const Codeword repeats = alpha::runCode(run);
    codes[x].bits = changed ? repeats.bits << changes[x].length | changes[x].bits : 0;
    codes[x].length = changed ? repeats.length + changes[x].length : 0;
    run = changed ? 0 : run + 1;
  }
  BitWriter local = *bits;  // in registers, not in memory that the stores might alias
  for (int pair = 0; pair < width / 2; ++pair) {
    const Codeword first = codes[2 * pair], second = codes[2 * pair + 1];
    local.putOrNothing(static_cast<std::uint64_t>(first.bits) << second.length | second.bits,
                       first.length + second.length);
  }
  *bits = local;
  return run;
}

}  // namespace media::prores::portable
