#pragma once

#include <cstddef>
#include <cstdint>

// A module of one FFmpeg's prores_ks encoder and prores decoder, loaded by
// path, so that FFmpeg 7.1's and the system's can live in one process.
// Nothing but these functions leaves the module.
extern "C" {

// Four planes of one picture: Y', Cb, Cr and alpha, 10 bits each, rows packed.
struct ReferencePicture {
  int width;
  int height;
  const std::uint16_t* planes[4];
  char vendor[4];
};

// Receives a result's bytes or samples; `into` is the caller's.
using ReferenceBytes = void (*)(void* into, const unsigned char* bytes, std::size_t size);
using ReferenceSamples = void (*)(void* into, const std::uint16_t* samples, std::size_t count);

// FFmpeg's version, "7.1.5" for instance.
const char* tabrisk_reference_version();
// The picture through prores_ks at the finest fixed quantiser with 16-bit
// alpha, BT.709 tags and one thread; the packet goes to `take`. Returns 0, or
// a negative error of libavcodec's.
int tabrisk_reference_encode(const ReferencePicture* picture, ReferenceBytes take, void* into);
// The packet decoded at the decoder's depth, its four planes one after the
// other, each a row at a time to `take`. Returns 0, or a negative error.
int tabrisk_reference_decode(const unsigned char* packet, std::size_t size, int width, int height,
                             ReferenceSamples take, void* into);
// libavcodec's words for an error the two return.
void tabrisk_reference_error_text(int error, char* text, std::size_t size);
}
