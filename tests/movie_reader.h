#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

// FFmpeg 6.1 renamed the profiles; 7 removed the old names.
#if !defined(AV_PROFILE_PRORES_4444)
#define AV_PROFILE_PRORES_4444 FF_PROFILE_PRORES_4444
#endif

// A movie as libavformat and libavcodec read it, independent of our writer;
// each of its packets held to the syntax as written as well (see
// media/prores/frame_syntax.h), a fault failing the test that reads it.
struct ReadFrame {
  std::int64_t pts = 0;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  std::vector<std::uint8_t> rgba;   // back to 8-bit RGBA by libswscale, BT.709 video range
  std::vector<std::uint8_t> alpha;  // its alpha, as ffmpeg's own conversion to RGBA gives it
};

struct ReadMovie {
  std::string failure;  // empty when the movie was read
  std::string syntaxFault;  // the first packet's fault of the syntax as written, if any
  int videoStreams = 0;
  AVCodecID codec = AV_CODEC_ID_NONE;
  std::uint32_t codecTag = 0;
  int profile = 0;
  int width = 0;
  int height = 0;
  int bitsPerCodedSample = 0;
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVRational timeBase{0, 1};
  std::int64_t streamDuration = 0;
  std::vector<std::int64_t> pts;
  std::vector<std::int64_t> durations;
  std::vector<std::string> packets;
  std::vector<ReadFrame> frames;
};

ReadMovie readMovie(const std::string& path, bool decode = true);
// Every movie (a QuickTime file named *.mov) under `folder` read as
// readMovie reads it, so that each is held to the syntax; TempDir calls it
// on its folder before removing it, so that no movie a test makes goes
// unread.
void readEveryMovieIn(const std::string& folder);
// One decoded frame, as readMovie keeps it.
ReadFrame readFrame(const AVFrame* frame);

// Exact seconds of a pts, as a reduced fraction "num/den".
std::string exactSeconds(std::int64_t pts, AVRational timeBase);
