#pragma once

#include <cstdint>
#include <cstring>

namespace media::prores {

// Writes bits most significant first, through a 64-bit accumulator that
// stores four bytes at a time. The caller makes sure the memory ahead holds
// what it writes (and four bytes more).
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* at) : at_(at) {}

  // The low `count` bits of `bits` (1 to 32), the rest of `bits` zero.
  void put(std::uint32_t bits, int count) {
    pending_ = (pending_ << count) | bits;
    used_ += count;
    if (used_ >= 32) {
      used_ -= 32;
      store(static_cast<std::uint32_t>(pending_ >> used_));
    }
  }

  // Pads with zeros to a whole byte and writes out what is pending; returns
  // the next byte.
  std::uint8_t* finish() {
    while (used_ > 0) {
      const int take = used_ >= 8 ? 8 : used_;
      used_ -= take;
      *at_++ = static_cast<std::uint8_t>((pending_ >> used_) << (8 - take));
    }
    pending_ = 0;
    return at_;
  }

 private:
  void store(std::uint32_t word) {
    const std::uint32_t bigEndian = __builtin_bswap32(word);
    std::memcpy(at_, &bigEndian, 4);
    at_ += 4;
  }

  std::uint8_t* at_;
  std::uint64_t pending_ = 0;
  int used_ = 0;
};

}  // namespace media::prores
