// Writes a moving picture as raw RGBA frames (straight alpha) to standard
// output: by default a soft-edged disc gliding over a translucent colour
// field; "noisy", the same under an alpha of noise, the hardest alpha for an
// encoder; "detailed", bars, rings and scrolling glyphs under a smooth alpha
// that moves (see test_picture.h).
//
//   framegen <width> <height> <frames> [noisy|detailed]

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_picture.h"

namespace {

bool readCount(const char* text, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || end == text || v < 1) return false;
  *out = v;
  return true;
}

bool readKind(int argc, char** argv, test_picture::Kind* kind) {
  if (argc == 4) return true;
  const std::string name = argv[4];
  if (name == "noisy") *kind = test_picture::Kind::Noisy;
  if (name == "detailed") *kind = test_picture::Kind::Detailed;
  return argc == 5 && (name == "noisy" || name == "detailed");
}

}  // namespace

int main(int argc, char** argv) {
  long long width = 0, height = 0, frames = 0;
  test_picture::Kind kind = test_picture::Kind::Soft;
  if (argc < 4 || argc > 5 || !readCount(argv[1], &width) || !readCount(argv[2], &height) ||
      !readCount(argv[3], &frames) || !readKind(argc, argv, &kind)) {
    std::fputs("usage: framegen <width> <height> <frames> [noisy|detailed]\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(width * height * 4));
  for (long long n = 0; n < frames; ++n) {
    test_picture::draw(width, height, n, frames, kind, frame.data());
    if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
