// Writes a moving picture as raw RGBA frames (straight alpha) to standard
// output: a soft-edged disc gliding over a translucent colour field. With
// "noisy", the alpha is noise instead, the hardest alpha for an encoder.
//
//   framegen <width> <height> <frames> [noisy]

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool readCount(const char* text, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || end == text || v < 1) return false;
  *out = v;
  return true;
}

std::uint8_t toByte(double v) {
  return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

void drawFrame(long long width, long long height, long long n, long long frames, bool noisy,
               std::vector<std::uint8_t>& frame) {
  std::uint32_t noise = static_cast<std::uint32_t>(n) * 2654435761u + 1;
  const double t = frames > 1 ? static_cast<double>(n) / static_cast<double>(frames - 1) : 0.0;
  const double cx = width * (0.2 + 0.6 * t);
  const double cy = height * (0.5 + 0.25 * std::sin(6.2831853 * t));
  const double radius = 0.3 * static_cast<double>(std::min(width, height)) + 1.0;
  const double softness = 0.25 * radius + 1.0;
  std::uint8_t* p = frame.data();
  for (long long y = 0; y < height; ++y) {
    for (long long x = 0; x < width; ++x, p += 4) {
      const double u = static_cast<double>(x) / static_cast<double>(width);
      const double v = static_cast<double>(y) / static_cast<double>(height);
      const double d = std::hypot(x - cx, y - cy);
      const double inside = std::fmin(1.0, std::fmax(0.0, (radius - d) / softness));
      p[0] = toByte(255.0 * (u * (1 - inside) + inside));
      p[1] = toByte(255.0 * (v * (1 - inside) + 0.6 * inside));
      p[2] = toByte(255.0 * ((1 - u) * (1 - inside) + (0.5 + 0.5 * t) * inside));
      if (noisy) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;  // xorshift
        p[3] = static_cast<std::uint8_t>(noise >> 24);
      } else {
        p[3] = toByte(64.0 + 191.0 * inside);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long long width = 0, height = 0, frames = 0;
  const bool noisy = argc == 5 && std::string(argv[4]) == "noisy";
  if ((argc != 4 && !noisy) || !readCount(argv[1], &width) || !readCount(argv[2], &height) ||
      !readCount(argv[3], &frames)) {
    std::fputs("usage: framegen <width> <height> <frames> [noisy]\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(width * height * 4));
  for (long long n = 0; n < frames; ++n) {
    drawFrame(width, height, n, frames, noisy, frame);
    if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
