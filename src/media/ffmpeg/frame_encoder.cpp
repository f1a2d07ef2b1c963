/*
 * Encodes one BGRA pixel buffer at a time into a ProRes packet, with colour codes chosen per
 * frame. encode checks the size, locks the buffer, wraps its memory as a source and passes it to
 * the encoder with the tags from colourOf, which weighs the buffer's attachments against the
 * track's format.
 */
#include "media/ffmpeg/frame_encoder.h"

#include <cerrno>

namespace media {

namespace {

// The frame header uses the ISO/IEC 23091-2 codes, which libav's values are.
template <typename T>
std::uint8_t codeOf(T value) {
  return static_cast<std::uint8_t>(value);
}

// A tag the buffer carries overrides the track's; one the layer cannot
// name is written as unspecified.
template <typename T>
std::uint8_t tagged(const PixelBuffer& buffer, std::string_view key, std::optional<T> (*named)(std::string_view),
                    T unspecified, T track) {
  const auto value = buffer.attachment(key);
  return codeOf(value ? named(*value).value_or(unspecified) : track);
}

}  // namespace

FrameEncoder::FrameEncoder(const VideoFormat& format) : format_(format), encoder_(format.width, format.height) {}

ErrorRef FrameEncoder::encode(PixelBuffer& buffer, prores::PacketBuffer* packet) {
  // Checked before locking, so this early return has no lock to undo.
  if (buffer.width() != format_.width || buffer.height() != format_.height) {
    return makeError(EINVAL, "encoding a frame", "the pixel buffer is not the size of the track");
  }
  // Held until the encode returns, because the source is built on the buffer's own address and row
  // stride rather than on a separate picture.
  buffer.lockBaseAddress(corevideo::kCVPixelBufferLock_ReadOnly);
  const prores::BgraSource source(buffer.baseAddress(), buffer.bytesPerRow(), format_.width, format_.height);
  encoder_.encode(source, colourOf(buffer), packet);
  buffer.unlockBaseAddress(corevideo::kCVPixelBufferLock_ReadOnly);
  return nullptr;
}

prores::ColourTags FrameEncoder::colourOf(const PixelBuffer& buffer) const {
  using namespace corevideo;
  return prores::ColourTags{
      tagged(buffer, kCVImageBufferColorPrimariesKey, primariesNamed, AVCOL_PRI_UNSPECIFIED, format_.primaries),
      tagged(buffer, kCVImageBufferTransferFunctionKey, transferNamed, AVCOL_TRC_UNSPECIFIED, format_.transfer),
      tagged(buffer, kCVImageBufferYCbCrMatrixKey, matrixNamed, AVCOL_SPC_UNSPECIFIED, format_.matrix)};
}

}  // namespace media
