#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "media/prores/kernels.h"
#include "media/prores/kernels/slice.h"

namespace media::prores {

// Where a frame's samples come from, one slice at a time, so that no frame
// is ever held in the encoder's own form.
class SliceSource {
 public:
  virtual ~SliceSource() = default;
  int width() const { return width_; }
  int height() const { return height_; }
  // The slice whose top left pixel is (x, y), 16 rows of 128 columns, with
  // the picture's last column and row repeated beyond its edges; Y', Cb and
  // Cr within 10 bits, which every instruction set's kernels need to agree.
  virtual void fill(int x, int y, const Kernels& kernels, SliceSamples* samples) const = 0;

 protected:
  SliceSource(int width, int height) : width_(width), height_(height) {}

 private:
  int width_;
  int height_;
};

// 32-bit BGRA pixels with straight alpha, converted as they are taken.
class BgraSource : public SliceSource {
 public:
  BgraSource(const std::uint8_t* pixels, std::ptrdiff_t bytesPerRow, int width, int height)
      : SliceSource(width, height), pixels_(pixels), bytesPerRow_(bytesPerRow) {}
  void fill(int x, int y, const Kernels& kernels, SliceSamples* samples) const override;

 private:
  static constexpr int kTileBytesPerRow = SliceSamples::kColumns * 4;
  const std::uint8_t* pixels_;
  std::ptrdiff_t bytesPerRow_;
  // A slice over the edge, its pixels repeated to the full size.
  alignas(64) mutable std::array<std::uint8_t, kTileBytesPerRow * SliceSamples::kRows> tile_;
};

}  // namespace media::prores
