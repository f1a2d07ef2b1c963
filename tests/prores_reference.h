#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/prores/kernels.h"
#include "reference/prores_ks_module.h"

// The planes that libavcodec's prores_ks takes (10-bit Y', Cb, Cr and alpha)
// and our encoder takes (the same, with the alpha widened to 16 bits as
// prores_ks widens it), so that the two can be held against each other.
struct TenBitPlanes {
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> y, cb, cr, alpha;  // width * height each, 0 to 1023
};

// One FFmpeg's prores_ks and prores decoder, from a module of the build.
// What fails (a module not built, an error of the library) is thrown, with
// the reason.
class FfmpegProres {
 public:
  // FFmpeg 7.1's, built from Debian 13's source by tools/build-reference:
  // the bytes that ours must be.
  static const FfmpegProres& reference();
  // The system libavcodec's (5.1 on Debian 12), whose prores_ks leaves out
  // an alpha plane's last run when it is one.
  static const FfmpegProres& system();

  const std::string& version() const { return version_; }
  // prores_ks at the finest fixed quantiser with 16-bit alpha and our vendor.
  std::string encode(const TenBitPlanes& planes) const;
  // The packet's four planes back to back, at the decoder's own depth.
  std::vector<std::uint16_t> decode(const std::string& packet, int width, int height) const;

 private:
  FfmpegProres(const std::string& module, const char* what);
  void check(int error, const char* doing) const;

  std::string what_;
  std::string version_;
  decltype(&tabrisk_reference_encode) encode_ = nullptr;
  decltype(&tabrisk_reference_decode) decode_ = nullptr;
  decltype(&tabrisk_reference_error_text) errorText_ = nullptr;
};

// The planes' alpha as prores_ks widens it to 16 bits, and as our encoder
// and the stream hold it.
std::vector<std::uint16_t> sixteenBitAlpha(const TenBitPlanes& planes);
// Our encoder on the same samples, with the kernels of one instruction set.
std::string ourPacket(const TenBitPlanes& planes, media::prores::InstructionSet instructions);
// The sets this machine has, which the byte-for-byte proofs run on.
std::vector<media::prores::InstructionSet> setsThisMachineHas();
