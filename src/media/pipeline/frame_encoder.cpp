#include "media/pipeline/frame_encoder.h"

#include <cerrno>

namespace media {

namespace {

// The encoder's defaults are the layer's unspecified colour, and its tags
// the layer's codes.
constexpr prores::ColourTags kUntagged{};
static_assert(kUntagged.primaries == kColourUnspecified && kUntagged.transfer == kColourUnspecified &&
              kUntagged.matrix == kColourUnspecified);

}  // namespace

FrameEncoder::FrameEncoder(const VideoFormat& format, prores::InstructionSetMask instructionSets)
    : format_(format), encoder_(format.width, format.height, instructionSets) {}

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

// A tag the buffer carries overrides the track's; one the layer cannot
// name is written as unspecified.
prores::ColourTags FrameEncoder::colourOf(const PixelBuffer& buffer) const {
  Colour colour = format_.colour;
  for (const Attachment& attachment : buffer.attachments()) {
    if (const std::optional<ColourProperty> property = colourPropertyOf(&ColourName::attachmentKey, attachment.key)) {
      colour[*property] = colourCodeNamed(*property, attachment.value).value_or(kColourUnspecified);
    }
  }
  return prores::ColourTags{colour[ColourProperty::Primaries], colour[ColourProperty::Transfer],
                            colour[ColourProperty::Matrix]};
}

}  // namespace media
