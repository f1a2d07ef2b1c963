#pragma once

#include <cstdint>

#include "media/prores/kernels/format.h"

// How a slice's alpha is sent: its first sample as a change from the value
// before every slice's first, then each sample that differs from the one
// before it (the last of the row above for a row's first) as the run of
// repeats before it and the change; the slice ends with the run it ends in,
// a run of none included, as every change is followed by its run.
namespace media::prores::alpha {

inline constexpr int kBeforeFirst = 0xFFFF;

// A change of up to 64 either way in 8 bits (the magnitude less one, then
// the sign), any other in 17 (a 1, then the change modulo 2^16).
inline constexpr int kNearChange = 64;
constexpr Codeword changeCode(int value, int last) {
  const int wrapped = (value - last) & 0xFFFF;
  const int change = wrapped >= 0x10000 - kNearChange ? wrapped - 0x10000 : wrapped;
  const int magnitude = change < 0 ? -change : change;
  if (change != 0 && magnitude <= kNearChange) {
    return {static_cast<std::uint32_t>((magnitude - 1) << 1 | (change < 0)), 8};
  }
  return {(1u << 16) | static_cast<std::uint32_t>(wrapped), 17};
}

// Repeats before a change: none as a single 1, up to 15 in 5 bits, more in
// 16. A slice holds fewer samples than 16 bits count.
constexpr Codeword runCode(int run) {
  if (run == 0) return {1, 1};
  return {static_cast<std::uint32_t>(run), run < 16 ? 5 : 16};
}

}  // namespace media::prores::alpha
