// transferPixels against a byte-by-byte reference copy, on shapes and
// strides taken from the input; every padding byte and the row after the
// picture must keep their canary.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pump/pixel_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::int64_t width = data[0] % 97 + 1;
  const std::int64_t height = data[1] % 13 + 1;
  const std::int64_t rowBytes = width * 4;
  const std::int64_t stride = rowBytes + (data[2] % 20) * 4;
  std::vector<std::uint8_t> source(static_cast<std::size_t>(rowBytes * height));
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = data[3 + i % (size - 3)];

  constexpr std::uint8_t kCanary = 0xA5;
  std::vector<std::uint8_t> got(static_cast<std::size_t>(stride * (height + 1)), kCanary);
  std::vector<std::uint8_t> want = got;
  transferPixels(source.data(), rowBytes, height, got.data(), stride);
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < rowBytes; x += 4) {
      const std::uint8_t* s = &source[static_cast<std::size_t>(y * rowBytes + x)];
      std::uint8_t* d = &want[static_cast<std::size_t>(y * stride + x)];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = s[3];
    }
  }
  if (got != want) std::abort();
  return 0;
}
