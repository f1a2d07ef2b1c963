// Our encoder against FFmpeg 7.1's prores_ks on sizes and planes taken from
// the input, on every instruction set: the bytes must be the same, and in
// them the reader of the syntax must find no fault and the alpha that went in.
// Colour samples may go beyond 10 bits, which every set takes as 1023, as
// prores_ks is given them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "prores_reference.h"
#include "media/prores/frame_syntax.h"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  TenBitPlanes planes;
  planes.width = (data[0] | (data[1] & 1) << 8) + 1;  // 1 to 512: every slice width
  planes.height = data[2] % 40 + 1;
  const std::size_t pixels = static_cast<std::size_t>(planes.width) * planes.height;
  // The top bit of the width's second byte lets colour samples go beyond 10 bits.
  const unsigned colourBits = data[1] & 0x80 ? 0xFFFF : 1023;
  std::vector<std::uint16_t>* all[4] = {&planes.y, &planes.cb, &planes.cr, &planes.alpha};
  for (std::size_t p = 0; p < 4; ++p) {
    all[p]->resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::size_t at = 3 + (2 * (p * pixels + i)) % (size - 3);
      const unsigned sample = data[at] | data[3 + (at - 2) % (size - 3)] << 8;
      (*all[p])[i] = static_cast<std::uint16_t>(sample & (p == 3 ? 1023 : colourBits));
    }
  }
  TenBitPlanes clamped = planes;
  for (auto* plane : {&clamped.y, &clamped.cb, &clamped.cr}) {
    for (auto& sample : *plane) sample = std::min<std::uint16_t>(sample, 1023);
  }
  const std::string reference = FfmpegProres::reference().encode(clamped);
  for (const auto set : setsThisMachineHas()) {
    const std::string ours = ourPacket(planes, set);
    if (ours != reference) fail("not the reference's bytes on set", std::to_string(static_cast<int>(set)));
  }
  const media::prores::SyntaxReading reading = media::prores::readAsWritten(reference);
  if (!reading.fault.empty()) fail("the reader found", reading.fault);
  if (reading.alpha != sixteenBitAlpha(planes)) fail("the reader found another alpha than went in", "");
  return 0;
}
