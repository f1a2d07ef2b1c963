#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media::prores {

// The bytes of one encoded frame. Its memory is kept from frame to frame, so
// that a warm encoder allocates nothing; it grows, keeping what it holds,
// when a frame needs more.
class PacketBuffer {
 public:
  PacketBuffer() = default;
  PacketBuffer(PacketBuffer&& other) noexcept { swap(other); }
  PacketBuffer& operator=(PacketBuffer&& other) noexcept {
    PacketBuffer taken(std::move(other));
    swap(taken);
    return *this;
  }

  const std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }

  // Room for at least `bytes` from the start.
  void reserve(std::size_t bytes);
  void setSize(std::size_t bytes) { size_ = bytes; }
  void swap(PacketBuffer& other) noexcept;

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace media::prores
