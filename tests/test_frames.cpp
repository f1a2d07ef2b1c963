/*
 * Makes RGBA frames that are the same for the same arguments, copies them into BGRA buffers, and
 * measures how far a decoded frame is from its source. Colour and alpha are judged apart: alpha
 * must match exactly, while colour differences are measured.
 */
#include "test_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

std::string testFrame(int width, int height, int n) {
  std::string rgba(static_cast<std::size_t>(width) * height * 4, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      char* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      // Runs over the whole range: a width of 5 gives 0, 63, 127, 191, 255. The max keeps a width
      // of 1 from dividing by zero.
      p[0] = static_cast<char>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<char>(y * 255 / std::max(1, height - 1));
      // Moves by 40 per frame, so neighbouring frames differ, and wraps at 256: x + y = 0 in frame
      // 7 gives 280 & 255 = 24.
      p[2] = static_cast<char>((x + y + 40 * n) & 255);
      p[3] = static_cast<char>((x * 7 + y * 13 + n) & 255);
    }
  }
  return rgba;
}

std::string testStream(int width, int height, int count) {
  std::string stream;
  for (int n = 0; n < count; ++n) stream += testFrame(width, height, n);
  return stream;
}

std::string noiseFrame(int width, int height) {
  std::string frame(static_cast<std::size_t>(width) * height * 4, '\0');
  // The fixed seed makes the noise repeat from run to run.
  std::minstd_rand noise(7);
  for (char& byte : frame) byte = static_cast<char>(noise() >> 8);
  return frame;
}

void fillFromRgba(media::PixelBuffer& buffer, const std::string& rgba) {
  buffer.lockBaseAddress(0);
  for (std::int64_t y = 0; y < buffer.height(); ++y) {
    // Rows start at the buffer's stride, which may be longer than width * 4; the source has no
    // such padding.
    std::uint8_t* row = buffer.baseAddress() + y * buffer.bytesPerRow();
    for (std::int64_t x = 0; x < buffer.width(); ++x) {
      const std::size_t at = static_cast<std::size_t>((y * buffer.width() + x) * 4);
      const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(rgba[at + 2]), static_cast<std::uint8_t>(rgba[at + 1]),
                                    static_cast<std::uint8_t>(rgba[at]), static_cast<std::uint8_t>(rgba[at + 3])};
      std::copy(bgra, bgra + 4, row + x * 4);
    }
  }
  buffer.unlockBaseAddress(0);
}

Fidelity compare(const ReadFrame& decoded, const std::string& rgba) {
  Fidelity f;
  const std::size_t pixels = rgba.size() / 4;
  f.sizeMatches = decoded.alpha.size() == pixels && decoded.rgba.size() == rgba.size();
  // The other fields are still 0 here and look like a perfect match, so sizeMatches has to be read
  // first.
  if (!f.sizeMatches) return f;
  double sum = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    // Alpha comes from the separate plane; the fourth byte of decoded.rgba is not looked at.
    if (decoded.alpha[i] != static_cast<std::uint8_t>(rgba[i * 4 + 3])) ++f.alphaMismatches;
    for (std::size_t c = 0; c < 3; ++c) {
      const int d = std::abs(decoded.rgba[i * 4 + c] - static_cast<std::uint8_t>(rgba[i * 4 + c]));
      f.worstColour = std::max(f.worstColour, d);
      sum += d;
    }
  }
  f.meanColour = sum / static_cast<double>(pixels * 3);
  return f;
}

// Does not check sizes: decoded must hold at least as many pixels as rgba, which compare can tell.
double lowestPsnr(const ReadFrame& decoded, const std::string& rgba) {
  double squared[3] = {0, 0, 0};
  const std::size_t pixels = rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      const double d = decoded.rgba[i * 4 + c] - static_cast<std::uint8_t>(rgba[i * 4 + c]);
      squared[c] += d * d;
    }
  }
  // The channel with the largest mean squared error has the lowest PSNR. An error of 1 gives about
  // 48.1 dB; 0 would divide by zero, hence the infinity.
  const double worst = std::max({squared[0], squared[1], squared[2]}) / static_cast<double>(pixels);
  return worst == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / worst);
}
