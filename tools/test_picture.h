#pragma once

// The moving pictures that the demo, the benchmarks and bench/compare encode,
// frame n of `frames`, as straight RGBA:
// - Soft: a soft-edged disc gliding over a translucent colour field; most of
//   a frame's alpha is one value.
// - Noisy: the same colours under an alpha of noise, the hardest alpha.
// - Detailed: what renders of titles and motion graphics give: colour bars,
//   ramps and fine rings, hard-edged glyphs that scroll, under a smooth alpha
//   that moves (a glow or a shadow: a new 16-bit value at every pixel).

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace test_picture {

enum class Kind { Soft, Noisy, Detailed };

inline std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// Colour bars along the top, ramps and rings below, lines of glyphs in the
// middle: every cell of 12 x 16 pixels a pattern of strokes from its number.
inline void detailedColour(long long x, long long y, long long width, long long height, long long n,
                           std::uint8_t* rgb) {
  static constexpr std::uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                               {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  const long long third = std::max(1LL, height / 3);
  if (y < third) {
    const std::uint8_t* bar = kBars[std::min(7LL, x * 8 / width)];
    std::copy(bar, bar + 3, rgb);
    return;
  }
  const long long scrolled = x + 3 * n;
  const long long cellX = scrolled / 12, cellY = (y - third) / 16;
  const unsigned glyph = static_cast<unsigned>((cellX * 2654435761LL + cellY * 40503LL) >> 5) & 0xFFFF;
  const int stroke = static_cast<int>((scrolled % 12) / 3 + 4 * (((y - third) % 16) / 4));
  const bool line = cellY % 2 == 0;  // lines of text with blank lines between
  if (y < 2 * third && line && (glyph >> stroke & 1) && scrolled % 12 < 10 && (y - third) % 16 < 13) {
    rgb[0] = rgb[1] = rgb[2] = 250;
    return;
  }
  const double dx = static_cast<double>(x - width / 2), dy = static_cast<double>(y - height / 2);
  const double ring = 0.5 + 0.5 * std::sin((dx * dx + dy * dy) / (12.0 * static_cast<double>(width)) + 0.3 * n);
  rgb[0] = toByte(255.0 * x / width);
  rgb[1] = toByte(255.0 * ring);
  rgb[2] = toByte(255.0 * (1.0 - static_cast<double>(y) / height) * (0.5 + 0.5 * ring));
}

inline double smoothAlpha(long long x, long long y, long long n) {
  return 128.0 + 120.0 * std::sin(x / 41.0 + 0.11 * n) * std::cos(y / 29.0 - 0.07 * n);
}

// Frame n into `rgba` (width * height * 4 bytes).
inline void draw(long long width, long long height, long long n, long long frames, Kind kind, std::uint8_t* rgba) {
  std::uint32_t noise = static_cast<std::uint32_t>(n) * 2654435761u + 1;
  const double t = frames > 1 ? static_cast<double>(n) / static_cast<double>(frames - 1) : 0.0;
  const double cx = width * (0.2 + 0.6 * t);
  const double cy = height * (0.5 + 0.25 * std::sin(6.2831853 * t));
  const double radius = 0.3 * static_cast<double>(std::min(width, height)) + 1.0;
  const double softness = 0.25 * radius + 1.0;
  std::uint8_t* p = rgba;
  for (long long y = 0; y < height; ++y) {
    for (long long x = 0; x < width; ++x, p += 4) {
      if (kind == Kind::Detailed) {
        detailedColour(x, y, width, height, n, p);
        p[3] = toByte(smoothAlpha(x, y, n));
        continue;
      }
      const double u = static_cast<double>(x) / static_cast<double>(width);
      const double v = static_cast<double>(y) / static_cast<double>(height);
      const double inside = std::fmin(1.0, std::fmax(0.0, (radius - std::hypot(x - cx, y - cy)) / softness));
      p[0] = toByte(255.0 * (u * (1 - inside) + inside));
      p[1] = toByte(255.0 * (v * (1 - inside) + 0.6 * inside));
      p[2] = toByte(255.0 * ((1 - u) * (1 - inside) + (0.5 + 0.5 * t) * inside));
      if (kind == Kind::Noisy) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;  // xorshift
        p[3] = static_cast<std::uint8_t>(noise >> 24);
      } else {
        p[3] = toByte(64.0 + 191.0 * inside);
      }
    }
  }
}

}  // namespace test_picture
