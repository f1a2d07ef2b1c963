#pragma once

#include <string>

#include "media/pixel_buffer.h"
#include "movie_reader.h"

// An RGBA picture with every kind of value: colour ramps, alpha 0 to 255.
std::string testFrame(int width, int height, int n);
// `count` such frames back to back, as a producer writes them.
std::string testStream(int width, int height, int count);
// Noise in every byte, the same each time: the largest packets, and frames
// whose finish takes long however fast the encoder.
std::string noiseFrame(int width, int height);

// Puts an RGBA frame into a BGRA buffer of its size, row by row.
void fillFromRgba(media::PixelBuffer& buffer, const std::string& rgba);

// How a decoded frame compares with the RGBA frame it came from.
struct Fidelity {
  bool sizeMatches = false;
  std::size_t alphaMismatches = 0;
  int worstColour = 0;
  double meanColour = 0;
};
Fidelity compare(const ReadFrame& decoded, const std::string& rgba);
// The lowest of the R, G and B PSNRs in dB; infinite for equal pictures.
double lowestPsnr(const ReadFrame& decoded, const std::string& rgba);
