#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "media/prores/slice_source.h"

namespace media::prores {

// Planes of 10-bit Y', Cb, Cr and 16-bit alpha, one sample per pixel each,
// taken as they are: the encoder's input beside the tool's BGRA, for holding
// it against prores_ks on the same samples. A colour sample above 10 bits is
// taken as 1023, so that every instruction set gets what it can agree on.
class PlaneSource : public SliceSource {
 public:
  static constexpr std::uint16_t kLargestSample = 1023;
  struct Plane {
    const std::uint16_t* samples;
    std::ptrdiff_t samplesPerRow;
  };
  PlaneSource(std::array<Plane, 4> planes, int width, int height)
      : SliceSource(width, height), planes_(planes) {}
  void fill(int x, int y, const Kernels& kernels, SliceSamples* samples) const override;

 private:
  std::array<Plane, 4> planes_;
};

}  // namespace media::prores
