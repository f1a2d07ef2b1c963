#pragma once

#include <cstdint>

#include "media/error.h"
#include "media/ffmpeg/video_format.h"
#include "media/pixel_buffer.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace media {

// How the encoder picks each slice's quantiser. With an alpha plane,
// prores_ks's rate control has a budget so large that its per-slice search
// ends at the finest quantiser on every kind of frame measured (generated,
// smooth, noisy alpha, random bytes): fixing it there gives the same picture
// and size for a quarter of the time. The search stays for comparison.
enum class Quantiser { FinestFixed, RateControlled };

// One worker's own converter and ProRes 4444 encoder. The worker plan keeps
// it single-threaded; it takes slice threads of its own when asked.
class FrameEncoder {
 public:
  FrameEncoder() = default;
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;
  ~FrameEncoder();

  ErrorRef open(const VideoFormat& format, int threads,
                Quantiser quantiser = Quantiser::FinestFixed);
  // Converts BGRA into this encoder's 10-bit Y'CbCr 4:4:4 planes with alpha;
  // the buffer can be let go as soon as this returns.
  ErrorRef convert(PixelBuffer& buffer);
  ErrorRef encode(std::int64_t pts, AVPacket* packet);
  ErrorRef copyParameters(AVCodecParameters* parameters) const;

 private:
  void applyAttachments(const PixelBuffer& buffer);

  AVCodecContext* codec_ = nullptr;
  SwsContext* converter_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace media
