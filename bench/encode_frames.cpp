// Encodes frames of tools/framegen's picture on one thread with one
// instruction set's kernels, so that a counter of instructions (perf stat,
// or an emulator's) can be read around it: the difference between two
// counts of frames is the cost of the frames alone. Prints the bytes.
//
//   encode_frames <set> <width> <height> <soft|noisy|detailed> <frames>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "media/prores/encoder.h"
#include "test_picture.h"

namespace {

using namespace media::prores;

int usage() {
  std::fputs("usage: encode_frames <set> <width> <height> <soft|noisy|detailed> <frames>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return usage();
  const NamedInstructionSet* set = nullptr;
  for (const NamedInstructionSet& each : kInstructionSets) {
    if (each.name == argv[1]) set = &each;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), frames = std::atoi(argv[5]);
  const std::string_view kind = argv[4];
  const auto picture = kind == "soft"    ? test_picture::Kind::Soft
                       : kind == "noisy" ? test_picture::Kind::Noisy
                                         : test_picture::Kind::Detailed;
  if (!set || width < 1 || height < 1 || frames < 0 ||
      (kind != "soft" && kind != "noisy" && kind != "detailed")) {
    return usage();
  }
  if (!machineHas(set->set)) {
    std::fprintf(stderr, "encode_frames: this machine does not run %s\n", argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  test_picture::draw(width, height, 0, 2, picture, rgba.data());
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);  // to BGRA
  Encoder encoder(width, height, only(set->set));
  const BgraSource source(rgba.data(), 4 * static_cast<std::ptrdiff_t>(width), width, height);
  PacketBuffer packet;
  std::size_t bytes = 0;
  for (int n = 0; n < frames; ++n) {
    encoder.encode(source, ColourTags{1, 1, 1}, &packet);
    bytes += packet.size();
  }
  std::printf("%zu\n", bytes);
  return 0;
}
