#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "media/prores/kernels/bit_writer.h"
#include "media/prores/kernels/slice.h"

// The encoder's inner loops, as FFmpeg's DSP tables and dav1d lay them out:
// a portable version of every entry, overridden entry by entry for each
// instruction set the machine has, each architecture's in a folder of its
// own. Every version of an entry gives exactly the portable one's results.
namespace media::prores {

enum class InstructionSet : unsigned { Portable, Sse2, Avx2, Neon };

// Every set, by the name tests and benchmarks call it.
struct NamedInstructionSet {
  InstructionSet set;
  std::string_view name;
};
inline constexpr NamedInstructionSet kInstructionSets[] = {
    {InstructionSet::Portable, "Portable"},
    {InstructionSet::Sse2, "Sse2"},
    {InstructionSet::Avx2, "Avx2"},
    {InstructionSet::Neon, "Neon"},
};
// Those that stand in for the portable one, which comes first.
inline constexpr std::span<const NamedInstructionSet> kVectorInstructionSets = std::span(kInstructionSets).subspan(1);
constexpr std::string_view nameOf(InstructionSet set) {
  for (const NamedInstructionSet& each : kInstructionSets) {
    if (each.set == set) return each.name;
  }
  return "unnamed";
}

// The sets whose versions the kernels may take, as bits 1 << set.
using InstructionSetMask = unsigned;
inline constexpr InstructionSetMask kEveryInstructionSet = ~0u;
constexpr InstructionSetMask only(InstructionSet set) { return 1u << static_cast<unsigned>(set); }
constexpr bool allows(InstructionSetMask allowed, InstructionSet set) { return (allowed & only(set)) != 0; }

struct Kernels {
  // 16 rows of 128 BGRA pixels, `stride` bytes apart, into a slice's
  // samples: BT.709 Y'CbCr in 10-bit video range, Y' rounded to nearest and
  // Cb and Cr to make up for its error (arithmetic.h), and
  // 16-bit alpha (arithmetic::wideAlpha). `ahead` is the top left of the
  // 16 rows of 128 pixels, `stride` apart too, to be converted next, which
  // an entry may ask the memory for early; null where none lie whole in the
  // frame.
  void (*convert)(const std::uint8_t* bgra, std::ptrdiff_t stride, const std::uint8_t* ahead, SliceSamples* samples);
  // One plane's 32 blocks, lane by lane: the forward DCT and the finest
  // quantiser, the DC level at position 0.
  void (*transformAndQuantise)(const std::int16_t (*samples)[kMostBlocksPerSlice],
                               std::int16_t (*levels)[kMostBlocksPerSlice]);
  // Those levels in the bitstream's order of blocks, with the nonzero masks.
  void (*putInBlockOrder)(const std::int16_t (*levels)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out);
  // The first `width` samples of an alpha row (a multiple of 16), the
  // sample before them `before` and the repeats before that `run`, put as
  // their codes (alpha_codes.h): for each sample that differs from the one
  // before it, the run of repeats before it and its change; nothing for one
  // that repeats. Returns the repeats the row ends with.
  int (*putAlphaRow)(const std::uint16_t* row, int before, int run, int width, BitWriter* bits);
};

}  // namespace media::prores
