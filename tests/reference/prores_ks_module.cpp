// Built twice: against FFmpeg 7.1's headers and static libraries, whose
// symbols the build keeps inside the module, and against the system's.
#include "prores_ks_module.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace {

// Owns one call's libavcodec objects, so every early return frees them. The context stays null
// until the caller has found its codec; the free functions accept null.
struct Codec {
  AVCodecContext* context = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  ~Codec() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }
  // Checks all three allocations at once, so it is asked only after the context is assigned.
  bool allocated() const { return context && frame && packet; }
};

// Runs between allocating the context and opening it, because the encoder reads these settings as
// it opens. The first option refused ends the chain, and its negative code is returned.
int configureEncoder(AVCodecContext* context, const ReferencePicture& picture) {
  context->width = picture.width;
  context->height = picture.height;
  context->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
  context->time_base = AVRational{1, 30};
  context->flags |= AV_CODEC_FLAG_QSCALE;
  // The flag asks for a fixed quantiser, and global_quality counts in lambda units, so quantiser 1
  // is 1 * FF_QP2LAMBDA.
  context->global_quality = 1 * FF_QP2LAMBDA;
  context->thread_count = 1;
  // The picture's four letters have no terminator, which av_opt_set needs, hence the fifth, zero
  // byte.
  const char vendor[5] = {picture.vendor[0], picture.vendor[1], picture.vendor[2], picture.vendor[3], 0};
  int rc = av_opt_set(context->priv_data, "profile", "4444", 0);
  if (rc >= 0) rc = av_opt_set_int(context->priv_data, "alpha_bits", 16, 0);
  if (rc >= 0) rc = av_opt_set(context->priv_data, "vendor", vendor, 0);
  return rc;
}

int fillFrame(AVFrame* frame, const ReferencePicture& picture) {
  frame->format = AV_PIX_FMT_YUVA444P10LE;
  frame->width = picture.width;
  frame->height = picture.height;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->colorspace = AVCOL_SPC_BT709;
  // Format and size must be set by now, as the buffer's planes are sized from them.
  const int rc = av_frame_get_buffer(frame, 64);
  if (rc < 0) return rc;
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < picture.height; ++row) {
      // Source rows are packed, but the frame's lie linesize bytes apart, padding included, so the
      // offset is added in bytes before the cast. At width 16, row 2 starts at source sample 32.
      std::copy_n(picture.planes[p] + static_cast<std::size_t>(row) * picture.width, picture.width,
                  reinterpret_cast<std::uint16_t*>(frame->data[p] + row * frame->linesize[p]));
    }
  }
  return 0;
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] const char* tabrisk_reference_version() { return av_version_info(); }

[[gnu::visibility("default")]] int tabrisk_reference_encode(const ReferencePicture* picture, ReferenceBytes take,
                                                            void* into) {
  Codec c;
  const AVCodec* prores = avcodec_find_encoder_by_name("prores_ks");
  if (!prores) return AVERROR_ENCODER_NOT_FOUND;
  c.context = avcodec_alloc_context3(prores);
  if (!c.allocated()) return AVERROR(ENOMEM);
  int rc = configureEncoder(c.context, *picture);
  if (rc >= 0) rc = avcodec_open2(c.context, prores, nullptr);
  if (rc >= 0) rc = fillFrame(c.frame, *picture);
  if (rc >= 0) rc = avcodec_send_frame(c.context, c.frame);
  // One frame goes in and one packet is expected straight back: nothing is flushed, so an encoder
  // wanting more input would make this an error.
  if (rc >= 0) rc = avcodec_receive_packet(c.context, c.packet);
  if (rc < 0) return rc;
  // The packet is freed on return, so `take` must copy the bytes it wants to keep.
  take(into, c.packet->data, static_cast<std::size_t>(c.packet->size));
  return 0;
}

[[gnu::visibility("default")]] int tabrisk_reference_decode(const unsigned char* packet, std::size_t size, int width,
                                                            int height, ReferenceSamples take, void* into) {
  Codec c;
  const AVCodec* prores = avcodec_find_decoder(AV_CODEC_ID_PRORES);
  if (!prores) return AVERROR_DECODER_NOT_FOUND;
  c.context = avcodec_alloc_context3(prores);
  if (!c.allocated()) return AVERROR(ENOMEM);
  // A bare packet comes without the tag and size a container would supply, so they are set before
  // the decoder opens.
  c.context->codec_tag = MKTAG('a', 'p', '4', 'h');
  c.context->width = width;
  c.context->height = height;
  int rc = avcodec_open2(c.context, prores, nullptr);
  // Copied into a packet of libavcodec's own, which has the padding past its end that decoders may
  // read.
  if (rc >= 0) rc = av_new_packet(c.packet, static_cast<int>(size));
  if (rc < 0) return rc;
  std::copy_n(packet, size, c.packet->data);
  rc = avcodec_send_packet(c.context, c.packet);
  if (rc >= 0) rc = avcodec_receive_frame(c.context, c.frame);
  if (rc < 0) return rc;
  // Stops at the first absent plane, so a picture decoded without alpha yields three. At 16x8,
  // four planes make 32 calls of 16 samples, row padding left out.
  for (int p = 0; p < 4 && c.frame->data[p]; ++p) {
    for (int row = 0; row < height; ++row) {
      take(into, reinterpret_cast<const std::uint16_t*>(c.frame->data[p] + row * c.frame->linesize[p]),
           static_cast<std::size_t>(width));
    }
  }
  return 0;
}

[[gnu::visibility("default")]] void tabrisk_reference_error_text(int error, char* text, std::size_t size) {
  // The result can be dropped: av_strerror writes a generic message even for a code it does not
  // know.
  av_strerror(error, text, size);
}
}
