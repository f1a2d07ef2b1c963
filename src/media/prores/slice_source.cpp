/*
 * Hands whole slices to the convert kernel straight from the caller's pixels, and copies only
 * those crossing the right or bottom edge into tile_ first.
 */
#include "media/prores/slice_source.h"

#include <algorithm>
#include <cstring>

namespace media::prores {

void BgraSource::fill(int x, int y, const Kernels& kernels, SliceSamples* samples) const {
  if (x + SliceSamples::kColumns <= width() && y + SliceSamples::kRows <= height()) {
    const std::uint8_t* const slice = pixels_ + y * bytesPerRow_ + 4 * static_cast<std::ptrdiff_t>(x);
    // The hint must stay inside the row: at width 300, x = 0 passes the slice at 128, but x = 128
    // passes null.
    const bool nextIsWhole = x + 2 * SliceSamples::kColumns <= width();
    kernels.convert(slice, bytesPerRow_, nextIsWhole ? slice + 4 * SliceSamples::kColumns : nullptr, samples);
    return;
  }
  // Needs x < width(), or the copy size below goes wrong; width 300 at x = 256 gives 44 real
  // columns and 84 repeats.
  const int columns = std::min(SliceSamples::kColumns, width() - x);
  for (int row = 0; row < SliceSamples::kRows; ++row) {
    const std::uint8_t* from = pixels_ + std::min(y + row, height() - 1) * bytesPerRow_ + 4 * static_cast<std::ptrdiff_t>(x);
    std::uint8_t* to = tile_.data() + row * kTileBytesPerRow;
    std::memcpy(to, from, 4 * static_cast<std::size_t>(columns));
    for (int column = columns; column < SliceSamples::kColumns; ++column) {
      std::memcpy(to + 4 * column, from + 4 * (columns - 1), 4);
    }
  }
  // tile_ is shared by calls on this source, so edge slices can't be filled concurrently.
  kernels.convert(tile_.data(), kTileBytesPerRow, nullptr, samples);
}

}  // namespace media::prores
