#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/prores/kernels.h"

// The planes that libavcodec's prores_ks takes (10-bit Y', Cb, Cr and alpha)
// and our encoder takes (the same, with the alpha widened to 16 bits as
// prores_ks widens it), so that the two can be held against each other.
struct TenBitPlanes {
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> y, cb, cr, alpha;  // width * height each, 0 to 1023
};

// prores_ks at the finest fixed quantiser with 16-bit alpha and our vendor.
std::string referencePacket(const TenBitPlanes& planes);
// Our encoder on the same samples.
std::string ourPacket(const TenBitPlanes& planes, media::prores::InstructionSet instructions);
// Whether the installed libavcodec is the one whose bytes ours match (5.1);
// with another, tests compare what the packets decode to instead.
bool referenceIsByteExact();
// The 16-bit alpha of every pixel, as the packet's bitstream holds it, read
// by a reader of its own; empty for a packet it cannot follow.
std::vector<std::uint16_t> streamAlpha(const std::string& packet);
// A packet decoded by libavcodec, its four planes back to back, at the
// decoder's own depth; empty when it does not decode.
std::vector<std::uint16_t> decodedPlanes(const std::string& packet, int width, int height);
