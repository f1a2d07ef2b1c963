// Our encoder against libavcodec's prores_ks on sizes and 10-bit planes
// taken from the input, on every instruction set: the bytes must be the
// same (with another libavcodec than 5.1, the decoded pictures).

#include <cstdint>
#include <cstdlib>

#include "prores_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  TenBitPlanes planes;
  planes.width = (data[0] | (data[1] & 1) << 8) + 1;  // 1 to 512: every slice width
  planes.height = data[2] % 40 + 1;
  const std::size_t pixels = static_cast<std::size_t>(planes.width) * planes.height;
  std::vector<std::uint16_t>* all[4] = {&planes.y, &planes.cb, &planes.cr, &planes.alpha};
  for (std::size_t p = 0; p < 4; ++p) {
    all[p]->resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::size_t at = 3 + (2 * (p * pixels + i)) % (size - 3);
      (*all[p])[i] = static_cast<std::uint16_t>((data[at] | data[3 + (at - 2) % (size - 3)] << 8) & 1023);
    }
  }
  const std::string reference = referencePacket(planes);
  if (reference.empty()) std::abort();
  for (const auto set : {media::prores::InstructionSet::Portable, media::prores::InstructionSet::Sse2,
                         media::prores::InstructionSet::Avx2}) {
    const std::string ours = ourPacket(planes, set);
    const bool same = referenceIsByteExact()
                          ? ours == reference
                          : decodedPlanes(ours, planes.width, planes.height) ==
                                decodedPlanes(reference, planes.width, planes.height);
    if (!same) std::abort();
  }
  return 0;
}
