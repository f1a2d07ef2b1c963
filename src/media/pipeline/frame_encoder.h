#pragma once

#include "media/base/error.h"
#include "media/video_format.h"
#include "media/pixel_buffer.h"
#include "media/prores/encoder.h"

namespace media {

// One worker's ProRes 4444 encoder: a frame goes from the pixel buffer's
// BGRA straight into its packet, a slice at a time, with the colour that the
// buffer's attachments tag it with.
class FrameEncoder {
 public:
  explicit FrameEncoder(const VideoFormat& format,
                        prores::InstructionSetMask instructionSets = prores::kEveryInstructionSet);

  // The buffer is only read, and can be let go as soon as this returns.
  ErrorRef encode(PixelBuffer& buffer, prores::PacketBuffer* packet);

 private:
  prores::ColourTags colourOf(const PixelBuffer& buffer) const;

  const VideoFormat format_;
  prores::Encoder encoder_;
};

}  // namespace media
