/*
 * Makes the packets that the tests hold against each other: one from prores_ks in a module loaded
 * at run time, one from our encoder on the same planes. Constructing an FfmpegProres loads its
 * module and looks up the functions, and encode and decode then call through the stored pointers.
 * Their results pass through check, which turns a negative one into an exception with the
 * library's own text. The two encoders differ in the alpha they take, so ourPacket widens it to 16
 * bits first.
 */
#include "prores_reference.h"

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>

#include "media/prores/encoder.h"
#include "plane_source.h"
#include "reference_modules.h"

namespace {

template <typename Function>
Function symbolOf(void* module, const char* name) {
  void* symbol = dlsym(module, name);
  if (!symbol) throw std::runtime_error(std::string("the module has no ") + name);
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

const FfmpegProres& FfmpegProres::reference() {
  // The module is loaded on the first call and shared after that. If the constructor throws, the
  // static stays uninitialised and the next call tries again.
  static const FfmpegProres reference(TABRISK_REFERENCE_PRORES, "FFmpeg 7.1's prores_ks, the tests' byte reference,");
  return reference;
}

const FfmpegProres& FfmpegProres::system() {
  static const FfmpegProres system(TABRISK_SYSTEM_PRORES, "the system libavcodec's prores_ks");
  return system;
}

FfmpegProres::FfmpegProres(const std::string& module, const char* what) : what_(what) {
  if (module.empty()) {
    throw std::runtime_error(what_ + " is not built: run tools/setup-debian tests, then cmake again");
  }
  // RTLD_LOCAL keeps one module's symbols from resolving another's, as both export the same names.
  // RTLD_NOW brings an unresolved function to light here, not in the middle of an encode. The
  // handle is not closed, so the pointers taken from it stay valid.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(what_ + " could not be loaded: " + dlerror());
  version_ = symbolOf<decltype(&tabrisk_reference_version)>(handle, "tabrisk_reference_version")();
  encode_ = symbolOf<decltype(encode_)>(handle, "tabrisk_reference_encode");
  decode_ = symbolOf<decltype(decode_)>(handle, "tabrisk_reference_decode");
  errorText_ = symbolOf<decltype(errorText_)>(handle, "tabrisk_reference_error_text");
}

void FfmpegProres::check(int error, const char* doing) const {
  if (error >= 0) return;
  char text[256] = {};
  errorText_(error, text, sizeof text);
  throw std::runtime_error(what_ + " (" + version_ + ") failed " + doing + ": " + text);
}

std::string FfmpegProres::encode(const TenBitPlanes& planes) const {
  ReferencePicture picture{planes.width, planes.height,
                           {planes.y.data(), planes.cb.data(), planes.cr.data(), planes.alpha.data()},
                           {}};
  std::copy_n(media::prores::Encoder::kVendor, 4, picture.vendor);
  std::string packet;
  // Without captures the lambda converts to a plain function pointer, so the string it appends to
  // travels as the void pointer.
  const auto append = [](void* into, const unsigned char* bytes, std::size_t size) {
    static_cast<std::string*>(into)->append(reinterpret_cast<const char*>(bytes), size);
  };
  check(encode_(&picture, append, &packet), "to encode");
  return packet;
}

std::vector<std::uint16_t> FfmpegProres::decode(const std::string& packet, int width, int height) const {
  std::vector<std::uint16_t> samples;
  const auto append = [](void* into, const std::uint16_t* row, std::size_t count) {
    static_cast<std::vector<std::uint16_t>*>(into)->insert(static_cast<std::vector<std::uint16_t>*>(into)->end(), row,
                                                           row + count);
  };
  check(decode_(reinterpret_cast<const unsigned char*>(packet.data()), packet.size(), width, height, append, &samples),
        "to decode");
  return samples;
}

std::vector<std::uint16_t> sixteenBitAlpha(const TenBitPlanes& planes) {
  std::vector<std::uint16_t> wide;
  wide.reserve(planes.alpha.size());
  // The top bits are repeated in the low six, so that both ends of the range are met: 1023 gives
  // 65472 | 63 = 65535, 512 gives 32768 | 32 = 32800, and 0 stays 0.
  for (const std::uint16_t a : planes.alpha) wide.push_back(static_cast<std::uint16_t>(a << 6 | a >> 4));
  return wide;
}

std::string ourPacket(const TenBitPlanes& planes, media::prores::InstructionSet instructions) {
  using namespace media::prores;
  // This must outlive the encode call, as the source keeps only pointers to the samples.
  const std::vector<std::uint16_t> wideAlpha = sixteenBitAlpha(planes);
  const PlaneSource source({PlaneSource::Plane{planes.y.data(), planes.width}, {planes.cb.data(), planes.width},
                            {planes.cr.data(), planes.width}, {wideAlpha.data(), planes.width}},
                           planes.width, planes.height);
  Encoder encoder(planes.width, planes.height, only(instructions));
  PacketBuffer packet;
  encoder.encode(source, ColourTags{1, 1, 1}, &packet);
  return std::string(reinterpret_cast<const char*>(packet.data()), packet.size());
}

std::vector<media::prores::InstructionSet> setsThisMachineHas() {
  std::vector<media::prores::InstructionSet> sets;
  for (const auto& [set, name] : media::prores::kInstructionSets) {
    if (media::prores::machineHas(set)) sets.push_back(set);
  }
  return sets;
}
