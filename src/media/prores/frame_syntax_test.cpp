#include "media/prores/frame_syntax.h"

#include <gtest/gtest.h>

#include <functional>

#include "prores_reference.h"

namespace media::prores {
namespace {

unsigned be16(const std::string& packet, std::size_t at) {
  return static_cast<unsigned char>(packet[at]) << 8 | static_cast<unsigned char>(packet[at + 1]);
}
void putBe16(std::string& packet, std::size_t at, unsigned value) {
  packet[at] = static_cast<char>(value >> 8);
  packet[at + 1] = static_cast<char>(value);
}
void putBe32(std::string& packet, std::size_t at, std::size_t value) {
  putBe16(packet, at, static_cast<unsigned>(value >> 16));
  putBe16(packet, at + 2, static_cast<unsigned>(value & 0xFFFF));
}

// A frame of one slice (16 by 16 pixels) from our encoder, whose alpha plane
// the cases below write bit by bit.
struct OneSlice {
  std::string packet;
  std::size_t picture, slice, alpha;  // where each starts
};

OneSlice oneSlice() {
  TenBitPlanes planes;
  planes.width = planes.height = 16;
  for (auto* plane : {&planes.y, &planes.cb, &planes.cr, &planes.alpha}) plane->assign(256, 0);
  for (std::size_t i = 0; i < 256; ++i) planes.y[i] = static_cast<std::uint16_t>(64 + 3 * i);
  OneSlice frame{ourPacket(planes, media::prores::InstructionSet::Portable), 0, 0, 0};
  frame.picture = 8 + be16(frame.packet, 8);
  frame.slice = frame.picture + 8 + 2;
  frame.alpha = frame.slice + 8;
  for (std::size_t plane = 0; plane < 3; ++plane) frame.alpha += be16(frame.packet, frame.slice + 2 + 2 * plane);
  return frame;
}

// The sizes of the slice, the picture and the frame made to agree with a
// slice that grew or shrank.
std::string withSizesAgreeing(const OneSlice& frame, std::string packet) {
  putBe16(packet, frame.picture + 8, static_cast<unsigned>(packet.size() - frame.slice));
  putBe32(packet, frame.picture + 1, packet.size() - frame.picture);
  putBe32(packet, 0, packet.size());
  return packet;
}

// The frame with its alpha plane made of `bits` ('0' and '1', spaces for
// the reader's eye), zeros to the byte after.
std::string withAlphaPlane(const OneSlice& frame, const std::string& bits) {
  std::string packet = frame.packet.substr(0, frame.alpha);
  int used = 0;
  for (const char bit : bits) {
    if (bit == ' ') continue;
    if (used % 8 == 0) packet.push_back(0);
    if (bit == '1') packet.back() = static_cast<char>(packet.back() | 0x80 >> used % 8);
    ++used;
  }
  return withSizesAgreeing(frame, packet);
}

// The frame with a byte of zeros more at the end of its Y' plane.
std::string withLongerLuma(const OneSlice& frame) {
  std::string packet = frame.packet;
  const unsigned luma = be16(packet, frame.slice + 2);
  packet.insert(frame.slice + 8 + luma, 1, '\0');
  putBe16(packet, frame.slice + 2, luma + 1);
  return withSizesAgreeing(frame, packet);
}

// Codes of a 16-bit alpha plane: a difference that takes the value before
// every slice (0xFFFF) to 0x1234, a small one of +1, and runs.
const std::string kFar = "1 0001001000110101";
const std::string kUp = "0 000000 0";
const std::string kRunOfNone = "1";
const std::string kRunOf254 = "0 0000 00011111110";
const std::string kRunOf255 = "0 0000 00011111111";
const std::string kRunOf300 = "0 0000 00100101100";

TEST(SyntaxReader, ReadsEveryAlphaDifferenceWithItsRun) {
  const OneSlice frame = oneSlice();
  std::vector<std::uint16_t> expected(256, 0x1234);
  SyntaxReading reading = readAsWritten(withAlphaPlane(frame, kFar + kRunOf255));
  EXPECT_EQ(reading.fault, "");
  EXPECT_EQ(reading.alpha, expected);
  reading = readAsWritten(withAlphaPlane(frame, kFar + kRunOf254 + kUp + kRunOfNone));
  EXPECT_EQ(reading.fault, "");
  expected.back() = 0x1235;
  EXPECT_EQ(reading.alpha, expected);
}

TEST(SyntaxReader, NamesTheFrameTheSliceAndTheByteOfEachFaultOfTheAlphaPlane) {
  const OneSlice frame = oneSlice();
  struct Case {
    std::string bits;
    std::size_t byteInPlane;
    std::string fault;
  };
  const std::string withoutRun =
      "an alpha difference without its run (that of a value that does not repeat is the single bit 1)";
  const Case cases[] = {
      {kFar + kRunOf254 + kUp, 5, withoutRun},
      {kFar, 2, withoutRun},
      {kFar + kRunOf300, 2, "an alpha run of 300 repeats passes the slice's 256 values"},
      {kFar + kRunOf254 + kUp + kRunOf255, 5, "an alpha run of 255 repeats passes the slice's 256 values"},
      {kFar + kRunOf255 + kRunOfNone, 4, "the alpha plane has a one bit in its padding"},
      {kFar + kRunOf254 + kUp + kRunOfNone + "000001", 5, "the alpha plane has a one bit in its padding"},
      {kFar + kRunOf255 + "00000000", 4, "the alpha plane has 15 bits of padding, more than seven"},
      {"1 00010010", 0, "the alpha plane ends inside a code"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readAsWritten(withAlphaPlane(frame, c.bits), 7).fault,
              "frame 7, slice 0, byte " + std::to_string(frame.alpha + c.byteInPlane) + ": " + c.fault)
        << c.bits;
  }
}

TEST(SyntaxReader, FindsTheHeaderFieldsAndSizesThatDoNotFollowTheSyntax) {
  const OneSlice frame = oneSlice();
  ASSERT_EQ(readAsWritten(frame.packet).fault, "");
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    std::string fault;
  };
  const Case cases[] = {
      {"version 0", [](std::string& p) { p[11] = 0; },
       "frame 0, byte 11: the version is 0, where 4:4:4 and alpha need 1"},
      {"reserved bits set above the alpha's type", [](std::string& p) { p[25] = 0x42; },
       "frame 0, byte 25: the reserved bits above the alpha channel's type are not zero"},
      {"a frame size one short", [](std::string& p) { putBe32(p, 0, p.size() - 1); },
       "frame 0, byte 0: the frame's size is " + std::to_string(frame.packet.size() - 1) + " where the packet has " +
           std::to_string(frame.packet.size()) + " bytes"},
      {"a Y' plane larger than its slice", [&](std::string& p) { putBe16(p, frame.slice + 2, 0xFFFF); },
       "frame 0, slice 0, byte " + std::to_string(frame.slice + 2) +
           ": the slice's plane sizes add up to more than its " + std::to_string(frame.packet.size() - frame.slice) +
           " bytes"},
      {"a slice count one more", [&](std::string& p) { putBe16(p, frame.picture + 5, 2); },
       "frame 0, byte " + std::to_string(frame.picture + 5) + ": the picture says 2 slices where its size has 1"},
  };
  for (const Case& c : cases) {
    std::string packet = frame.packet;
    c.change(packet);
    EXPECT_EQ(readAsWritten(packet).fault, c.fault) << c.name;
  }
  const std::string luma = readAsWritten(withLongerLuma(frame)).fault;
  EXPECT_EQ(luma.rfind("frame 0, slice 0, byte ", 0), 0u) << luma;
  EXPECT_NE(luma.find(": the Y' plane has "), std::string::npos) << luma;
  EXPECT_NE(luma.find(" bits of padding, more than seven"), std::string::npos) << luma;
}

// The system's libavcodec 5.1 leaves out the alpha plane's last run when it
// is one, as our encoder once did: with the two header fields that 5.1 also
// gets wrong as the syntax has them, the reader must see it, in the first
// slice whose last sample differs from the one before it.
TEST(SyntaxReader, FindsTheLastRunThatLibavcodec51LeavesOut) {
  const std::string& version = FfmpegProres::system().version();
  if (version.rfind("5.1", 0) != 0) GTEST_SKIP() << "the system's FFmpeg is " << version;
  TenBitPlanes planes;
  planes.width = 64;
  planes.height = 32;
  for (auto* plane : {&planes.y, &planes.cb, &planes.cr, &planes.alpha}) plane->assign(64 * 32, 512);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) planes.alpha[static_cast<std::size_t>(64 * y + x)] = y < 16 ? 700 : x % 7 * 100;
  }
  std::string packet = FfmpegProres::system().encode(planes);
  EXPECT_EQ(readAsWritten(packet).fault, "frame 0, byte 11: the version is 0, where 4:4:4 and alpha need 1");
  packet[11] = 1;
  packet[25] = 2;
  const SyntaxReading reading = readAsWritten(packet);
  EXPECT_EQ(reading.fault.rfind("frame 0, slice 1, byte ", 0), 0u) << reading.fault;
  EXPECT_NE(reading.fault.find(": an alpha difference without its run"), std::string::npos) << reading.fault;
  EXPECT_EQ(readAsWritten(FfmpegProres::reference().encode(planes)).fault, "");
}

}  // namespace
}  // namespace media::prores
