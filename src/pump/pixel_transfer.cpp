#include "pump/pixel_transfer.h"

#include <cstring>

namespace {

// Whole pixels as 32-bit words, so that the compiler vectorises the swap.
void swapRow(const std::uint8_t* source, std::uint8_t* destination, std::int64_t pixels) {
  for (std::int64_t x = 0; x < pixels; ++x) {
    std::uint32_t p;
    std::memcpy(&p, source + 4 * x, 4);
    p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    std::memcpy(destination + 4 * x, &p, 4);
  }
}

}  // namespace

void transferPixels(const std::uint8_t* source, std::int64_t rowBytes, std::int64_t height,
                    std::uint8_t* destination, std::int64_t destinationBytesPerRow) {
  for (std::int64_t y = 0; y < height; ++y) {
    swapRow(source + y * rowBytes, destination + y * destinationBytesPerRow, rowBytes / 4);
  }
}
