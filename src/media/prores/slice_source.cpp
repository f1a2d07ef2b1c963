#include "media/prores/slice_source.h"

#include <algorithm>
#include <cstring>

namespace media::prores {

void BgraSource::fill(int x, int y, const Kernels& kernels, SliceSamples* samples) const {
  if (x + SliceSamples::kColumns <= width() && y + SliceSamples::kRows <= height()) {
    kernels.convert(pixels_ + y * bytesPerRow_ + 4 * static_cast<std::ptrdiff_t>(x), bytesPerRow_, samples);
    return;
  }
  const int columns = std::min(SliceSamples::kColumns, width() - x);
  for (int row = 0; row < SliceSamples::kRows; ++row) {
    const std::uint8_t* from = pixels_ + std::min(y + row, height() - 1) * bytesPerRow_ + 4 * static_cast<std::ptrdiff_t>(x);
    std::uint8_t* to = tile_.data() + row * kTileBytesPerRow;
    std::memcpy(to, from, 4 * static_cast<std::size_t>(columns));
    for (int column = columns; column < SliceSamples::kColumns; ++column) {
      std::memcpy(to + 4 * column, from + 4 * (columns - 1), 4);
    }
  }
  kernels.convert(tile_.data(), kTileBytesPerRow, samples);
}

void PlaneSource::fill(int x, int y, const Kernels&, SliceSamples* samples) const {
  for (int row = 0; row < SliceSamples::kRows; ++row) {
    const std::ptrdiff_t atRow = std::min(y + row, height() - 1);
    for (int column = 0; column < SliceSamples::kColumns; ++column) {
      const std::ptrdiff_t at = std::min(x + column, width() - 1);
      const int position = (row % kBlockSide) * kBlockSide + column % kBlockSide;
      const int lane = SliceSamples::kLanesPerBlockRow * (row / kBlockSide) + column / kBlockSide;
      for (int p = 0; p < 3; ++p) {
        const std::uint16_t sample = planes_[p].samples[atRow * planes_[p].samplesPerRow + at];
        samples->planes[p][position][lane] = static_cast<std::int16_t>(std::min<std::uint16_t>(sample, kLargestSample));
      }
      samples->alpha[row][column] = planes_[3].samples[atRow * planes_[3].samplesPerRow + at];
    }
  }
}

}  // namespace media::prores
