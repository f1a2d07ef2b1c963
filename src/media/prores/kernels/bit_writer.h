#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace media::prores {

// The accumulator is stored byte-swapped, most significant byte first.
static_assert(std::endian::native == std::endian::little, "the bit writer stores a little-endian accumulator");

// Writes bits most significant first through a 64-bit accumulator. Every
// put stores the accumulator's whole bytes without a branch (eight bytes,
// of which the next store rewrites those not yet whole): with codes of a
// few bits, a branch on the accumulator's fill goes either way at random.
// The caller makes sure the memory ahead holds what it writes and eight
// bytes more. Every member is inlined: the AVX2 kernels put bits too, and
// a copy of a member built for AVX2 must not be the one the rest takes.
class BitWriter {
 public:
  [[gnu::always_inline]] explicit BitWriter(std::uint8_t* at) : at_(at) {}

  // The low `count` bits of `bits` (1 to 56), the rest of `bits` zero.
  [[gnu::always_inline]] void put(std::uint64_t bits, int count) {
    append(bits, count);
    store(pending_ << (64 - used_));
  }

  // The same for a count that may be 0, which costs a shift more: the first
  // byte not yet whole may then hold none of the bits.
  [[gnu::always_inline]] void putOrNothing(std::uint64_t bits, int count) {
    append(bits, count);
    store(pending_ << (63 - used_) << 1);
  }

  // Pads with zeros to a whole byte; returns the next byte.
  [[gnu::always_inline]] std::uint8_t* finish() {
    if (used_ > 0) *at_++ = static_cast<std::uint8_t>(pending_ << (8 - used_));
    pending_ = 0;
    used_ = 0;
    return at_;
  }

 private:
  [[gnu::always_inline]] void append(std::uint64_t bits, int count) {
    pending_ = (pending_ << count) | bits;
    used_ += count;
  }
  // The pending bits, top-aligned in `aligned`.
  [[gnu::always_inline]] void store(std::uint64_t aligned) {
    const std::uint64_t bigEndian = __builtin_bswap64(aligned);
    std::memcpy(at_, &bigEndian, 8);
    at_ += used_ >> 3;
    used_ &= 7;
  }

  std::uint8_t* at_;
  std::uint64_t pending_ = 0;
  int used_ = 0;  // bits not yet in a whole byte: 0 to 7 between puts
};

}  // namespace media::prores
