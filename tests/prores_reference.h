#pragma once

#include <cstddef>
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

// The fields of the frame header in which libavcodec 5.1's prores_ks breaks
// the format's syntax (SMPTE RDD 36) and ours follows it: where each lies in
// the packet, what 5.1 writes and what the syntax prescribes.
struct PrescribedField {
  const char* name;
  std::size_t offset;
  unsigned referenceValue;
  unsigned prescribedValue;
  bool wide;  // 16 bits, or 8
};
inline constexpr PrescribedField kPrescribedFields[] = {
    {"the frame header's version (1 for 4:4:4 and for alpha)", 10, 0, 1, true},
    {"the reserved bits above the alpha channel's type", 25, 0x42, 0x02, false},
};
unsigned fieldOf(const std::string& packet, const PrescribedField& field);
// A reference packet with those fields as the syntax prescribes them, the
// bytes that ours must equal.
std::string asPrescribed(std::string reference);
// Our encoder on the same samples, with the kernels of one instruction set.
std::string ourPacket(const TenBitPlanes& planes, media::prores::InstructionSet instructions);
// The sets this machine has, which the byte-for-byte proofs run on.
std::vector<media::prores::InstructionSet> setsThisMachineHas();
// Whether the installed libavcodec is the one whose bytes ours match (5.1);
// with another, tests compare what the packets decode to instead.
bool referenceIsByteExact();
// The 16-bit alpha of every pixel, as the packet's bitstream holds it, read
// by a reader of its own; empty for a packet it cannot follow.
std::vector<std::uint16_t> streamAlpha(const std::string& packet);
// A packet decoded by libavcodec, its four planes back to back, at the
// decoder's own depth; empty when it does not decode.
std::vector<std::uint16_t> decodedPlanes(const std::string& packet, int width, int height);
