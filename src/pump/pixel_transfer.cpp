#include "pump/pixel_transfer.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A pixel's first byte is the low one of its word.
static_assert(std::endian::native == std::endian::little, "the pixels' bytes are swapped as little-endian words");

// Whole pixels as 32-bit words, so that the compiler vectorises the swap.
void swapRow(const std::uint8_t* source, std::uint8_t* destination, std::int64_t pixels) {
  for (std::int64_t x = 0; x < pixels; ++x) {
    std::uint32_t p;
    std::memcpy(&p, source + 4 * x, 4);
    p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    std::memcpy(destination + 4 * x, &p, 4);
  }
}

#if defined(__SSE2__)
// The destination is read next by an encoder on another core, never by this
// one: for a frame larger than a core's cache, streaming stores skip reading
// each line into this core's cache first (bench/transfer_benchmark measures
// what that saves). They are not ordered with other stores, hence the fence
// before the buffer is handed on.
constexpr std::int64_t kStreamedFrameBytes = 1 << 20;

void streamRow(const std::uint8_t* source, std::uint8_t* destination, std::int64_t pixels) {
  const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i lowByte = _mm_set1_epi32(0xFF);
  std::int64_t x = 0;
  for (; x + 4 <= pixels; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
    const __m128i redBlue = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), lowByte),
                                         _mm_slli_epi32(_mm_and_si128(p, lowByte), 16));
    _mm_stream_si128(reinterpret_cast<__m128i*>(destination + 4 * x),
                     _mm_or_si128(_mm_and_si128(p, greenAlpha), redBlue));
  }
  swapRow(source + 4 * x, destination + 4 * x, pixels - x);
}

bool streamable(const std::uint8_t* row) { return (reinterpret_cast<std::uintptr_t>(row) & 15) == 0; }
#endif

}  // namespace

void transferPixels(const std::uint8_t* source, std::int64_t rowBytes, std::int64_t height,
                    std::uint8_t* destination, std::int64_t destinationBytesPerRow) {
#if defined(__SSE2__)
  const bool large = rowBytes * height >= kStreamedFrameBytes;
#endif
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* from = source + y * rowBytes;
    std::uint8_t* to = destination + y * destinationBytesPerRow;
#if defined(__SSE2__)
    if (large && streamable(to)) {
      streamRow(from, to, rowBytes / 4);
      continue;
    }
#endif
    swapRow(from, to, rowBytes / 4);
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
}
