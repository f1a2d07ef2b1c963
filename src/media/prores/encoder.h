#pragma once

#include <cstdint>
#include <memory>

#include "media/prores/kernels.h"
#include "media/prores/packet_buffer.h"
#include "media/prores/slice_source.h"

namespace media::prores {

// The colour of a frame as its header tags it, in the codes that ISO/IEC
// 23091-2 gives (1 is BT.709, 2 unspecified).
struct ColourTags {
  std::uint8_t primaries = 2;
  std::uint8_t transfer = 2;
  std::uint8_t matrix = 2;
};

// ProRes 4444 with 16-bit alpha at the finest fixed quantiser, progressive,
// in slices of eight macroblocks (halved at the right edge): the bytes that
// FFmpeg 7.1's prores_ks writes for the same samples with its vendor set to
// ours, which follow the format's syntax where 5.1's did not (the version,
// the reserved bits beside the alpha's type, an alpha plane's last run of
// one). One encoder per thread; it allocates nothing once its packets have
// grown to the frames' size.
class Encoder {
 public:
  static constexpr char kVendor[] = "tbrk";
  // The picture header counts its slices in 16 bits.
  static constexpr std::int64_t kMostSlices = 65535;
  static std::int64_t slicesOf(int width, int height);

  // Sides of 1 to 65535 pixels, as the frame header holds them.
  // The kernels' versions from the sets in `instructions` (all, but in tests).
  Encoder(int width, int height, InstructionSetMask instructions = kEveryInstructionSet);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // One frame, of the encoder's size, into `packet`.
  void encode(const SliceSource& source, const ColourTags& colour, PacketBuffer* packet);

 private:
  struct Scratch;
  std::size_t writeHeaders(const ColourTags& colour, PacketBuffer* packet) const;
  std::size_t encodeSlice(const SliceSource& source, int x, int y, int macroblocks, std::uint8_t* at);

  const int width_;
  const int height_;
  const int macroblockColumns_;
  const int macroblockRows_;
  const int slicesPerRow_;
  const Kernels kernels_;
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace media::prores
