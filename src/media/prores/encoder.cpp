/*
 * Builds one frame's packet: the headers, a table of slice sizes, then the slices row by row from
 * left to right. Sizes are known only after coding, so their places are left open and filled in
 * later by offset. For each slice the source fills the samples, then each colour plane passes
 * through transform, quantiser, block order and entropy coder, and alpha follows last. All slices
 * share the kernels and the scratch memory, and their coded bytes go straight into the packet.
 */
#include "media/prores/encoder.h"

#include <bit>
#include <cstring>

#include "media/prores/entropy.h"

namespace media::prores {

namespace {

constexpr int kPlanes = 4;
constexpr std::size_t kFrameHeaderBytes = 148;
constexpr std::size_t kPictureHeaderBytes = 8;
constexpr std::size_t kSliceHeaderBytes = 2 + 2 * (kPlanes - 1);
// More than a slice of eight macroblocks can take: at most 8 bytes for each
// coefficient of three planes and 34 bits for each alpha sample.
constexpr std::size_t kMostSliceBytes = 64 << 10;

std::uint8_t* putByte(std::uint8_t* at, unsigned value) {
  *at = static_cast<std::uint8_t>(value);
  return at + 1;
}
std::uint8_t* putBigEndian16(std::uint8_t* at, unsigned value) {
  at = putByte(at, value >> 8);
  return putByte(at, value);
}
std::uint8_t* putBigEndian32(std::uint8_t* at, std::uint32_t value) {
  at = putBigEndian16(at, value >> 16);
  return putBigEndian16(at, value);
}

}  // namespace

// Reused by every slice; `levels` and `plane` hold one colour plane at a time and are overwritten
// by the next.
struct Encoder::Scratch {
  SliceSamples samples;
  alignas(64) std::int16_t levels[kCoefficients][kMostBlocksPerSlice];  // by lane
  QuantisedPlane plane;
};

// Both macroblock counts round up so that a partly covered edge is still coded: 1921 pixels make
// (1921 + 15) / 16 = 121 columns.
Encoder::Encoder(int width, int height, InstructionSetMask instructions)
    : width_(width),
      height_(height),
      macroblockColumns_((width + kMacroblockSide - 1) / kMacroblockSide),
      macroblockRows_((height + kMacroblockSide - 1) / kMacroblockSide),
      slicesPerRow_(slicesInRow(macroblockColumns_)),
      kernels_(kernelsFor(instructions)),
      scratch_(std::make_unique<Scratch>()) {}

// Defined here because unique_ptr needs the complete Scratch to destroy it.
Encoder::~Encoder() = default;

std::int64_t Encoder::slicesOf(int width, int height) {
  const int rows = (height + kMacroblockSide - 1) / kMacroblockSide;
  return static_cast<std::int64_t>(rows) * slicesInRow((width + kMacroblockSide - 1) / kMacroblockSide);
}

// The frame's size and identifier, its header, and the header of its one
// picture; the sizes and the slice table are filled in afterwards.
std::size_t Encoder::writeHeaders(const ColourTags& colour, PacketBuffer* packet) const {
  std::uint8_t* at = packet->data() + 4;
  at = putBigEndian32(at, 0x69637066);  // "icpf"
  at = putBigEndian16(at, kFrameHeaderBytes);
  // The syntax's version for 4:4:4 and for alpha (0 is 4:2:2 without alpha).
  at = putBigEndian16(at, 1);
  // Four letters, without the array's terminating zero.
  std::memcpy(at, kVendor, 4);
  at += 4;
  at = putBigEndian16(at, static_cast<unsigned>(width_));
  at = putBigEndian16(at, static_cast<unsigned>(height_));
  at = putByte(at, 3 << 6);  // 4:4:4, progressive
  at = putByte(at, 0);
  at = putByte(at, colour.primaries);
  at = putByte(at, colour.transfer);
  at = putByte(at, colour.matrix);
  at = putByte(at, 2);  // 16-bit alpha; the four bits above it are reserved
  at = putByte(at, 0);
  at = putByte(at, 3);  // both matrices follow: the same one, twice
  for (int copy = 0; copy < 2; ++copy) {
    std::memcpy(at, kHighQualityMatrix.data(), kCoefficients);
    at += kCoefficients;
  }
  // In bits, so 64, where the frame header above gives its own length in bytes.
  at = putByte(at, kPictureHeaderBytes * 8);
  at += 4;  // the picture's size
  at = putBigEndian16(at, static_cast<unsigned>(macroblockRows_ * slicesPerRow_));
  at = putByte(at, std::countr_zero(static_cast<unsigned>(kMostMacroblocksPerSlice)) << 4);
  return static_cast<std::size_t>(at - packet->data());
}

void Encoder::encode(const SliceSource& source, const ColourTags& colour, PacketBuffer* packet) {
  const std::size_t slices = static_cast<std::size_t>(macroblockRows_) * slicesPerRow_;
  const std::size_t pictureStart = 8 + kFrameHeaderBytes;
  packet->setSize(0);
  packet->reserve(pictureStart + kPictureHeaderBytes + 2 * slices + kMostSliceBytes);
  const std::size_t table = writeHeaders(colour, packet);
  std::size_t end = table + 2 * slices;
  std::size_t slice = 0;
  for (int row = 0; row < macroblockRows_; ++row) {
    // The step is the count the body has just chosen, so it starts at 0: 121 columns give fifteen
    // slices of eight and one of one.
    for (int column = 0, macroblocks = 0; column < macroblockColumns_; column += macroblocks, ++slice) {
      macroblocks = macroblocksInSliceAt(column, macroblockColumns_);
      packet->setSize(end);
      // The writers below check no bounds, so room for the largest slice must exist first.
      // Positions are kept as offsets, which stay good if growing moves the bytes.
      packet->reserve(end + kMostSliceBytes);
      const std::size_t bytes = encodeSlice(source, column * kMacroblockSide, row * kMacroblockSide,
                                            macroblocks, packet->data() + end);
      // Fits 16 bits: a full slice takes at most 49152 bytes of coefficients, 8704 of alpha and 8
      // of header, 57864 in all.
      putBigEndian16(packet->data() + table + 2 * slice, static_cast<unsigned>(bytes));
      end += bytes;
    }
  }
  putBigEndian32(packet->data(), static_cast<std::uint32_t>(end));
  // Past the picture header's first byte, its own length.
  putBigEndian32(packet->data() + pictureStart + 1, static_cast<std::uint32_t>(end - pictureStart));
  packet->setSize(end);
}

std::size_t Encoder::encodeSlice(const SliceSource& source, int x, int y, int macroblocks, std::uint8_t* at) {
  SliceSamples& samples = scratch_->samples;
  source.fill(x, y, kernels_, &samples);
  std::uint8_t* const start = at;
  at = putByte(at, kSliceHeaderBytes * 8);
  at = putByte(at, kFinestQuantiser);
  std::uint8_t* sizes = at;
  at += 2 * (kPlanes - 1);
  const int blocks = macroblocks * kBlocksPerMacroblock;
  for (int p = 0; p < 3; ++p) {
    kernels_.transformAndQuantise(samples.planes[p], scratch_->levels);
    kernels_.putInBlockOrder(scratch_->levels, p == 0 ? BlockOrder::Luma : BlockOrder::Chroma, &scratch_->plane);
    BitWriter bits(at);
    encodeCoefficients(scratch_->plane, blocks, bits);
    std::uint8_t* const end = bits.finish();
    // finish() has padded to a whole byte, so the size is exact and the next plane starts on a
    // byte.
    sizes = putBigEndian16(sizes, static_cast<unsigned>(end - at));
    at = end;
  }
  // Alpha has no size in the slice header; its length is what remains of the slice's size in the
  // table after the header and three colour planes.
  BitWriter bits(at);
  encodeAlpha(samples, macroblocks * kMacroblockSide, kernels_, bits);
  at = bits.finish();
  return static_cast<std::size_t>(at - start);
}

}  // namespace media::prores
