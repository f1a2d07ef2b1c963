/*
 * Cuts one slice's samples out of whole planes, with colour laid out by position in the block and
 * by lane, and alpha in plain rows and columns.
 */
#include "plane_source.h"

#include <algorithm>

namespace media::prores {

void PlaneSource::fill(int x, int y, const Kernels&, SliceSamples* samples) const {
  for (int row = 0; row < SliceSamples::kRows; ++row) {
    // Past the bottom edge the last row repeats, as the last column does past the right one: with
    // height 20 and y 16, rows 3 and up read row 19.
    const std::ptrdiff_t atRow = std::min(y + row, height() - 1);
    for (int column = 0; column < SliceSamples::kColumns; ++column) {
      const std::ptrdiff_t at = std::min(x + column, width() - 1);
      const int position = (row % kBlockSide) * kBlockSide + column % kBlockSide;
      const int lane = SliceSamples::kLanesPerBlockRow * (row / kBlockSide) + column / kBlockSide;
      for (int p = 0; p < 3; ++p) {
        const std::uint16_t sample = planes_[p].samples[atRow * planes_[p].samplesPerRow + at];
        // The limit is applied while the sample is unsigned, so 65535 becomes 1023 and not -1.
        samples->planes[p][position][lane] = static_cast<std::int16_t>(std::min<std::uint16_t>(sample, kLargestSample));
      }
      samples->alpha[row][column] = planes_[3].samples[atRow * planes_[3].samplesPerRow + at];
    }
  }
}

}  // namespace media::prores
