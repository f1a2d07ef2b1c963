/*
 * Encodes small frames and reads the colour and vendor bytes back out of the finished packets, so
 * the colour rules are checked where a player would find them. It also checks that a buffer whose
 * size differs from the track's is refused with its reason.
 */
#include "media/pipeline/frame_encoder.h"

#include <gtest/gtest.h>

#include "test_frames.h"

namespace media {
namespace {

// The frame header's colour bytes: primaries, transfer, matrix.
std::vector<int> headerColour(const prores::PacketBuffer& packet) {
  return {packet.data()[22], packet.data()[23], packet.data()[24]};
}

TEST(FrameEncoder, TagsEachFrameWithItsBuffersColourAndTheToolsVendor) {
  const VideoFormat format{24, 16, Colour{{kColourBt709, kColourBt709, kColourBt709}}};
  FrameEncoder encoder(format);
  auto pool = PixelBufferPool::create(24, 16);
  struct Case {
    const char* name;
    std::string_view value;  // of all three keys; empty: no attachments
    std::vector<int> header;
  };
  // The track's own codes are 1, so the last row tells two rules apart: a name the layer has no
  // code for must give 2, unspecified, and not fall back to the track's 1.
  const Case cases[] = {
      {"BT.709", "ITU_R_709_2", {1, 1, 1}},
      {"none: the track's", "", {1, 1, 1}},
      {"unknown", "P3_D65", {2, 2, 2}},
  };
  for (const Case& c : cases) {
    PixelBufferRef buffer;
    ASSERT_EQ(pool->createPixelBuffer(&buffer), corevideo::kCVReturnSuccess);
    fillFromRgba(*buffer, testFrame(24, 16, 0));
    if (!c.value.empty()) {
      using namespace corevideo;
      for (const auto key : {kCVImageBufferColorPrimariesKey, kCVImageBufferTransferFunctionKey,
                             kCVImageBufferYCbCrMatrixKey}) {
        buffer->setAttachment(key, c.value, kCVAttachmentMode_ShouldPropagate);
      }
    }
    prores::PacketBuffer packet;
    ASSERT_EQ(encoder.encode(*buffer, &packet), nullptr) << c.name;
    EXPECT_EQ(headerColour(packet), c.header) << c.name;
    // Bytes 12 to 15 carry the vendor, which must come out the same whatever the colour case.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data()) + 12, 4), prores::Encoder::kVendor);
  }
}

TEST(FrameEncoder, RefusesABufferOfAnotherSize) {
  // Only the width differs, 24 against 16, so one unequal side has to be enough.
  FrameEncoder encoder(VideoFormat{24, 16, Colour{}});
  auto pool = PixelBufferPool::create(16, 16);
  PixelBufferRef buffer;
  pool->createPixelBuffer(&buffer);
  prores::PacketBuffer packet;
  const ErrorRef refusal = encoder.encode(*buffer, &packet);
  ASSERT_NE(refusal, nullptr);
  EXPECT_NE(refusal->description().find("not the size of the track"), std::string::npos);
}

}  // namespace
}  // namespace media
