#pragma once

#include <cstdint>
#include <string_view>

#include "media/colour.h"
#include "media/corevideo.h"
#include "media/dictionary.h"

// What a tabrisk movie is, in the platform's terms: one ProRes 4444 video
// track in a QuickTime movie, tagged BT.709, fed 32-bit BGRA buffers whose
// alpha is straight. The stages build their calls from this, and the tests
// their expectations.
namespace media::recipe {

// The writer's input: codec, size and colour properties, and nothing else.
Dictionary outputSettings(std::int64_t width, std::int64_t height);
// The adaptor's buffers: 32-bit BGRA of the frame's size.
Dictionary sourcePixelBufferAttributes(std::int64_t width, std::int64_t height);

// The attachments of every frame, in the order they are set, each with the
// propagating mode.
struct FrameAttachment {
  std::string_view key;
  std::string_view value;
};
// The colours are those of the track, from the one colour table.
inline constexpr FrameAttachment kFrameAttachments[] = {
    {corevideo::kCVImageBufferAlphaChannelModeKey, corevideo::kCVImageBufferAlphaChannelMode_StraightAlpha},
    {kColourNames[0].attachmentKey, kColourNames[0].name},
    {kColourNames[1].attachmentKey, kColourNames[1].name},
    {kColourNames[2].attachmentKey, kColourNames[2].name},
};
inline constexpr int kFrameAttachmentMode = corevideo::kCVAttachmentMode_ShouldPropagate;

}  // namespace media::recipe
