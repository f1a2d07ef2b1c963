#include "media/pipeline/frame_encoder.h"

#include <cerrno>

namespace media {

namespace {

// A tag the buffer carries overrides the track's; one the layer cannot
// name is written as unspecified.
ColourCode tagged(const PixelBuffer& buffer, std::string_view key,
                  std::optional<ColourCode> (*named)(std::string_view), ColourCode track) {
  const auto value = buffer.attachment(key);
  return value ? named(*value).value_or(kColourUnspecified) : track;
}

}  // namespace

FrameEncoder::FrameEncoder(const VideoFormat& format) : format_(format), encoder_(format.width, format.height) {}

ErrorRef FrameEncoder::encode(PixelBuffer& buffer, prores::PacketBuffer* packet) {
  if (buffer.width() != format_.width || buffer.height() != format_.height) {
    return makeError(EINVAL, "encoding a frame", "the pixel buffer is not the size of the track");
  }
  buffer.lockBaseAddress(corevideo::kCVPixelBufferLock_ReadOnly);
  const prores::BgraSource source(buffer.baseAddress(), buffer.bytesPerRow(), format_.width, format_.height);
  encoder_.encode(source, colourOf(buffer), packet);
  buffer.unlockBaseAddress(corevideo::kCVPixelBufferLock_ReadOnly);
  return nullptr;
}

prores::ColourTags FrameEncoder::colourOf(const PixelBuffer& buffer) const {
  using namespace corevideo;
  return prores::ColourTags{
      tagged(buffer, kCVImageBufferColorPrimariesKey, primariesNamed, format_.primaries),
      tagged(buffer, kCVImageBufferTransferFunctionKey, transferNamed, format_.transfer),
      tagged(buffer, kCVImageBufferYCbCrMatrixKey, matrixNamed, format_.matrix)};
}

}  // namespace media
