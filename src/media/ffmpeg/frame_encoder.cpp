#include "media/ffmpeg/frame_encoder.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "media/ffmpeg/av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace media {

namespace {

ErrorRef openConverter(const VideoFormat& format, SwsContext** converter) {
  *converter = sws_getContext(format.width, format.height, AV_PIX_FMT_BGRA, format.width,
                              format.height, AV_PIX_FMT_YUVA444P10LE,
                              SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                              nullptr);
  if (!*converter) return makeError(EINVAL, "creating the colour converter", "refused by libswscale");
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range R'G'B' in, BT.709 video-range Y'CbCr out.
  if (sws_setColorspaceDetails(*converter, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
    return makeError(EINVAL, "configuring the colour converter", "BT.709 not supported");
  }
  return nullptr;
}

// The encoder allocates every packet for the worst case (some 36 MB at 1080p
// with alpha); a packet that waits for its turn keeps only what it holds.
// The allocation shrinks in place, nothing is copied.
ErrorRef shrinkToFit(AVPacket* packet) {
  const int rc = av_buffer_realloc(&packet->buf, packet->size + AV_INPUT_BUFFER_PADDING_SIZE);
  if (rc < 0) return avError(rc, "encoding a frame");
  packet->data = packet->buf->data;
  std::memset(packet->data + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  return nullptr;
}

}  // namespace

FrameEncoder::~FrameEncoder() {
  av_frame_free(&frame_);
  sws_freeContext(converter_);
  avcodec_free_context(&codec_);
}

ErrorRef FrameEncoder::open(const VideoFormat& format, int threads, Quantiser quantiser) {
  const AVCodec* prores = avcodec_find_encoder_by_name("prores_ks");
  if (!prores) return makeError(AVERROR_ENCODER_NOT_FOUND, "finding the ProRes encoder", "not built in");
  codec_ = avcodec_alloc_context3(prores);
  if (!codec_) return avError(AVERROR(ENOMEM), "creating the ProRes encoder");
  codec_->width = format.width;
  codec_->height = format.height;
  codec_->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
  codec_->time_base = AVRational{1, 1};  // ProRes is intra-only; times are the muxer's
  codec_->color_primaries = format.primaries;
  codec_->color_trc = format.transfer;
  codec_->colorspace = format.matrix;
  codec_->color_range = AVCOL_RANGE_MPEG;
  codec_->thread_count = threads;
  codec_->thread_type = FF_THREAD_SLICE;  // never frame threads: one frame per context
  codec_->profile = FF_PROFILE_PRORES_4444;
  if (quantiser == Quantiser::FinestFixed) {
    codec_->flags |= AV_CODEC_FLAG_QSCALE;
    codec_->global_quality = 1 * FF_QP2LAMBDA;
  }
  int rc = av_opt_set(codec_->priv_data, "profile", "4444", 0);
  if (rc < 0) return avError(rc, "choosing the ProRes 4444 profile");
  rc = av_opt_set_int(codec_->priv_data, "alpha_bits", 16, 0);
  if (rc < 0) return avError(rc, "choosing the alpha depth");
  rc = avcodec_open2(codec_, prores, nullptr);
  if (rc < 0) {
    return avError(rc, "opening the ProRes encoder for " + std::to_string(format.width) + "x" +
                           std::to_string(format.height));
  }

  frame_ = av_frame_alloc();
  if (!frame_) return avError(AVERROR(ENOMEM), "allocating a frame");
  frame_->format = AV_PIX_FMT_YUVA444P10LE;
  frame_->width = format.width;
  frame_->height = format.height;
  frame_->color_range = AVCOL_RANGE_MPEG;
  rc = av_frame_get_buffer(frame_, 64);
  if (rc < 0) return avError(rc, "allocating a frame");
  return openConverter(format, &converter_);
}

ErrorRef FrameEncoder::convert(PixelBuffer& buffer) {
  if (buffer.width() != frame_->width || buffer.height() != frame_->height) {
    return makeError(EINVAL, "converting a frame",
                     "the pixel buffer is not the size of the track");
  }
  int rc = av_frame_make_writable(frame_);
  if (rc < 0) return avError(rc, "preparing a frame");
  buffer.lockBaseAddress(corevideo::kCVPixelBufferLock_ReadOnly);
  const std::uint8_t* source = buffer.baseAddress();
  const int stride = static_cast<int>(buffer.bytesPerRow());
  rc = sws_scale(converter_, &source, &stride, 0, frame_->height, frame_->data, frame_->linesize);
  applyAttachments(buffer);
  buffer.unlockBaseAddress(corevideo::kCVPixelBufferLock_ReadOnly);
  if (rc != frame_->height) return makeError(EINVAL, "converting a frame", "libswscale failed");
  return nullptr;
}

// The frame header's colour tags come from the buffer's own attachments.
void FrameEncoder::applyAttachments(const PixelBuffer& buffer) {
  auto primaries = buffer.attachment(corevideo::kCVImageBufferColorPrimariesKey);
  auto transfer = buffer.attachment(corevideo::kCVImageBufferTransferFunctionKey);
  auto matrix = buffer.attachment(corevideo::kCVImageBufferYCbCrMatrixKey);
  frame_->color_primaries =
      primaries ? primariesNamed(*primaries).value_or(AVCOL_PRI_UNSPECIFIED) : codec_->color_primaries;
  frame_->color_trc =
      transfer ? transferNamed(*transfer).value_or(AVCOL_TRC_UNSPECIFIED) : codec_->color_trc;
  frame_->colorspace =
      matrix ? matrixNamed(*matrix).value_or(AVCOL_SPC_UNSPECIFIED) : codec_->colorspace;
}

// ProRes is intra-only: every frame gives its packet at once, with nothing
// held back for later frames, so one send is always followed by one receive.
ErrorRef FrameEncoder::encode(std::int64_t pts, AVPacket* packet) {
  frame_->pts = pts;
  int rc = avcodec_send_frame(codec_, frame_);
  if (rc < 0) return avError(rc, "encoding a frame");
  rc = avcodec_receive_packet(codec_, packet);
  if (rc < 0) return avError(rc, "encoding a frame");
  if (auto e = shrinkToFit(packet)) return e;
  packet->pts = pts;
  packet->dts = pts;
  packet->duration = 1;
  return nullptr;
}

ErrorRef FrameEncoder::copyParameters(AVCodecParameters* parameters) const {
  const int rc = avcodec_parameters_from_context(parameters, codec_);
  if (rc < 0) return avError(rc, "describing the video track");
  return nullptr;
}

}  // namespace media
