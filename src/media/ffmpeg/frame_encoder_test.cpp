/*
 * Checks the encoder by a round trip: synthetic RGBA pictures are encoded, decoded again by
 * libavcodec and compared with what went in. One test sets the fixed quantiser against the
 * rate-controlled one in quality and size; the other feeds noise at awkward sizes to see that a
 * packet still comes out. Alpha must survive exactly in both, while colour may lose something.
 */
#include "media/ffmpeg/frame_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "movie_reader.h"
#include "test_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media {
namespace {

struct Encoded {
  std::string packet;
  ReadFrame decoded;
};

// One frame through a FrameEncoder, then through libavcodec's own decoder.
Encoded encodeAndDecode(const std::string& rgba, int width, int height, Quantiser quantiser) {
  VideoFormat format{width, height, AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709};
  FrameEncoder encoder;
  if (auto e = encoder.open(format, 1, quantiser)) ADD_FAILURE() << e->description();
  auto pool = PixelBufferPool::create(width, height);
  PixelBufferRef buffer;
  pool->createPixelBuffer(&buffer);
  fillFromRgba(*buffer, rgba);
  AVPacket* packet = av_packet_alloc();
  Encoded out;
  ErrorRef e = encoder.convert(*buffer);
  if (!e) e = encoder.encode(0, packet);
  // A failed encode is recorded and gives an empty result, so the caller goes on to its own checks
  // with the size already named in the log.
  if (e) {
    ADD_FAILURE() << width << "x" << height << ": " << e->description();
    av_packet_free(&packet);
    return out;
  }
  out.packet.assign(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));

  const AVCodec* prores = avcodec_find_decoder(AV_CODEC_ID_PRORES);
  AVCodecContext* decoder = avcodec_alloc_context3(prores);
  // A bare packet comes without the container's codec tag, so the decoder is told here that this
  // is ProRes 4444.
  decoder->codec_tag = MKTAG('a', 'p', '4', 'h');
  decoder->width = width;
  decoder->height = height;
  AVFrame* frame = av_frame_alloc();
  // If decoding fails at any step, the decoded frame stays empty, which the alpha size assertions
  // in the first test catch.
  if (avcodec_open2(decoder, prores, nullptr) == 0 && avcodec_send_packet(decoder, packet) == 0 &&
      avcodec_receive_frame(decoder, frame) == 0) {
    out.decoded = readFrame(frame);
  }
  av_frame_free(&frame);
  avcodec_free_context(&decoder);
  av_packet_free(&packet);
  return out;
}

using Picture = std::function<void(int x, int y, std::mt19937& random, char* rgba)>;

std::string picture(int width, int height, const Picture& pixel) {
  // A fixed seed gives the same noise on each call, so a failure can be repeated.
  std::mt19937 random(7);
  std::string rgba(static_cast<std::size_t>(width) * height * 4, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixel(x, y, random, &rgba[(static_cast<std::size_t>(y) * width + x) * 4]);
  }
  return rgba;
}

// Clamps before rounding, since a plain cast would wrap: -3 gives 0, 300 gives 255 and 127.5 gives
// 128.
char byteOf(double v) { return static_cast<char>(std::lround(std::fmin(255, std::fmax(0, v)))); }

struct Kind {
  const char* name;
  Picture pixel;
};

// The order matters: the packet size test takes its noise from index 3.
const Kind kKinds[] = {
    {"generated", [](int x, int y, std::mt19937&, char* p) {
       // Runs from 1 at (40, 30) down to 0 at 25 pixels away. The centre is therefore 255, 153,
       // 190 with alpha 255, and beyond the disc the gradient shows with alpha 64.
       const double inside = std::fmax(0, 1 - std::hypot(x - 40, y - 30) / 25);
       p[0] = byteOf(255 * (x / 96.0 * (1 - inside) + inside));
       p[1] = byteOf(255 * (y / 64.0 * (1 - inside) + 0.6 * inside));
       p[2] = byteOf(255 * (1 - x / 96.0) * (1 - inside) + 190 * inside);
       p[3] = byteOf(64 + 191 * inside);
     }},
    {"smooth, smooth alpha", [](int x, int y, std::mt19937&, char* p) {
       p[0] = byteOf(128 + 120 * std::sin(x / 9.0));
       p[1] = byteOf(128 + 120 * std::cos(y / 7.0));
       p[2] = byteOf(2.5 * (x + y));
       p[3] = byteOf(255 * (0.5 + 0.5 * std::sin((x + 2 * y) / 15.0)));
     }},
    {"noisy alpha", [](int x, int y, std::mt19937& r, char* p) {
       p[0] = byteOf(2 * x);
       p[1] = byteOf(3 * y);
       p[2] = byteOf(x + y);
       p[3] = static_cast<char>(r() & 255);
     }},
    {"random bytes", [](int, int, std::mt19937& r, char* p) {
       for (int c = 0; c < 4; ++c) p[c] = static_cast<char>(r() & 255);
     }},
};

// The finest fixed quantiser gives what the rate control gives, without its search.
TEST(FrameEncoder, TheFixedQuantiserGivesWhatTheRateControlGives) {
  // 96x64 divides into whole 16-pixel macroblocks, 6 by 4; 37x23 does not, so it also covers
  // partly filled ones at the right and bottom edges.
  for (const auto& [width, height] : {std::pair{96, 64}, std::pair{37, 23}}) {
    for (const Kind& kind : kKinds) {
      const std::string rgba = picture(width, height, kind.pixel);
      const Encoded fixed = encodeAndDecode(rgba, width, height, Quantiser::FinestFixed);
      const Encoded searched = encodeAndDecode(rgba, width, height, Quantiser::RateControlled);
      const std::string name = std::string(kind.name) + " " + std::to_string(width) + "x" + std::to_string(height);
      // One alpha sample per pixel shows that a whole frame was decoded; asserted first, so that
      // the comparisons below have a picture to work on.
      ASSERT_EQ(fixed.decoded.alpha.size(), rgba.size() / 4) << name;
      ASSERT_EQ(searched.decoded.alpha.size(), rgba.size() / 4) << name;
      EXPECT_EQ(compare(fixed.decoded, rgba).alphaMismatches, 0u) << name;
      // Identical pictures need no measuring. Where they differ, the fixed quantiser's worst PSNR
      // must be no lower than the search's.
      if (fixed.decoded.rgba != searched.decoded.rgba) {
        EXPECT_GE(lowestPsnr(fixed.decoded, rgba), lowestPsnr(searched.decoded, rgba)) << name;
      }
      // The sizes may differ by one percent either way, so 200000 bytes allow 2000.
      EXPECT_NEAR(static_cast<double>(fixed.packet.size()), static_cast<double>(searched.packet.size()),
                  0.01 * static_cast<double>(searched.packet.size()))
          << name;
    }
  }
}

// Random bytes need the most room a packet can take: no frame may fail for want of it.
TEST(FrameEncoder, HardFramesOfEverySizeFitTheirPacket) {
  const Picture noise = kKinds[3].pixel;
  // Besides a full 3840x2160 frame, these sizes spill just past a macroblock edge, as 4097 is 256
  // x 16 + 1, or fill barely any of one, as 1x1 does.
  for (const auto& [width, height] : {std::pair{3840, 2160}, std::pair{1921, 1081}, std::pair{17, 9},
                                      std::pair{1, 1}, std::pair{4097, 33}}) {
    const std::string rgba = picture(width, height, noise);
    const Encoded fixed = encodeAndDecode(rgba, width, height, Quantiser::FinestFixed);
    EXPECT_FALSE(fixed.packet.empty()) << width << "x" << height;
    EXPECT_EQ(compare(fixed.decoded, rgba).alphaMismatches, 0u) << width << "x" << height;
  }
}

}  // namespace
}  // namespace media
