/*
 * Grows and exchanges the storage of an encoded frame; capacity rises by at least half each time,
 * so that a run of small increases costs few copies.
 */
#include "media/prores/packet_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace media::prores {

void PacketBuffer::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  const std::size_t grown = std::max(bytes, capacity_ + capacity_ / 2);
  auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
  // An empty buffer may hold no storage yet, and memcpy must not be given null.
  if (size_ > 0) std::memcpy(larger.get(), bytes_.get(), size_);
  bytes_ = std::move(larger);
  capacity_ = grown;
}

void PacketBuffer::swap(PacketBuffer& other) noexcept {
  std::swap(bytes_, other.bytes_);
  std::swap(capacity_, other.capacity_);
  std::swap(size_, other.size_);
}

}  // namespace media::prores
