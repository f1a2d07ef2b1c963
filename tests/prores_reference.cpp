#include "prores_reference.h"

#include <algorithm>

#include "media/prores/encoder.h"
#include "media/prores/format.h"
#include "plane_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

struct Codec {
  AVCodecContext* context = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  ~Codec() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }
};

std::string bytesOf(const AVPacket* packet) {
  return std::string(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
}

}  // namespace

std::string referencePacket(const TenBitPlanes& planes) {
  Codec c;
  const AVCodec* prores = avcodec_find_encoder_by_name("prores_ks");
  c.context = avcodec_alloc_context3(prores);
  c.context->width = planes.width;
  c.context->height = planes.height;
  c.context->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
  c.context->time_base = AVRational{1, 30};
  c.context->flags |= AV_CODEC_FLAG_QSCALE;
  c.context->global_quality = 1 * FF_QP2LAMBDA;
  c.context->thread_count = 1;
  av_opt_set(c.context->priv_data, "profile", "4444", 0);
  av_opt_set_int(c.context->priv_data, "alpha_bits", 16, 0);
  av_opt_set(c.context->priv_data, "vendor", media::prores::Encoder::kVendor, 0);
  if (avcodec_open2(c.context, prores, nullptr) < 0) return {};
  c.frame->format = AV_PIX_FMT_YUVA444P10LE;
  c.frame->width = planes.width;
  c.frame->height = planes.height;
  c.frame->color_primaries = AVCOL_PRI_BT709;
  c.frame->color_trc = AVCOL_TRC_BT709;
  c.frame->colorspace = AVCOL_SPC_BT709;
  if (av_frame_get_buffer(c.frame, 64) < 0) return {};
  const std::vector<std::uint16_t>* from[4] = {&planes.y, &planes.cb, &planes.cr, &planes.alpha};
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < planes.height; ++row) {
      std::copy_n(from[p]->data() + static_cast<std::size_t>(row) * planes.width, planes.width,
                  reinterpret_cast<std::uint16_t*>(c.frame->data[p] + row * c.frame->linesize[p]));
    }
  }
  if (avcodec_send_frame(c.context, c.frame) < 0 || avcodec_receive_packet(c.context, c.packet) < 0) return {};
  return bytesOf(c.packet);
}

unsigned fieldOf(const std::string& packet, const PrescribedField& field) {
  const auto byte = [&](std::size_t at) { return at < packet.size() ? static_cast<unsigned char>(packet[at]) : 0u; };
  return field.wide ? byte(field.offset) << 8 | byte(field.offset + 1) : byte(field.offset);
}

std::string asPrescribed(std::string reference) {
  for (const PrescribedField& field : kPrescribedFields) {
    if (field.offset + (field.wide ? 2 : 1) > reference.size()) continue;
    if (field.wide) {
      reference[field.offset] = static_cast<char>(field.prescribedValue >> 8);
      reference[field.offset + 1] = static_cast<char>(field.prescribedValue);
    } else {
      reference[field.offset] = static_cast<char>(field.prescribedValue);
    }
  }
  return reference;
}

std::string ourPacket(const TenBitPlanes& planes, media::prores::InstructionSet instructions) {
  using namespace media::prores;
  std::vector<std::uint16_t> wideAlpha(planes.alpha.size());
  for (std::size_t i = 0; i < wideAlpha.size(); ++i) {
    wideAlpha[i] = static_cast<std::uint16_t>(planes.alpha[i] << 6 | planes.alpha[i] >> 4);
  }
  const PlaneSource source({PlaneSource::Plane{planes.y.data(), planes.width}, {planes.cb.data(), planes.width},
                            {planes.cr.data(), planes.width}, {wideAlpha.data(), planes.width}},
                           planes.width, planes.height);
  Encoder encoder(planes.width, planes.height, only(instructions));
  PacketBuffer packet;
  encoder.encode(source, ColourTags{1, 1, 1}, &packet);
  return std::string(reinterpret_cast<const char*>(packet.data()), packet.size());
}

std::vector<media::prores::InstructionSet> setsThisMachineHas() {
  std::vector<media::prores::InstructionSet> sets;
  for (const auto set : media::prores::kInstructionSets) {
    if (media::prores::machineHas(set)) sets.push_back(set);
  }
  return sets;
}

bool referenceIsByteExact() { return LIBAVCODEC_VERSION_MAJOR == 59; }

std::vector<std::uint16_t> decodedPlanes(const std::string& bytes, int width, int height) {
  Codec c;
  const AVCodec* prores = avcodec_find_decoder(AV_CODEC_ID_PRORES);
  c.context = avcodec_alloc_context3(prores);
  c.context->codec_tag = MKTAG('a', 'p', '4', 'h');
  c.context->width = width;
  c.context->height = height;
  if (avcodec_open2(c.context, prores, nullptr) < 0 || av_new_packet(c.packet, static_cast<int>(bytes.size())) < 0) {
    return {};
  }
  std::copy(bytes.begin(), bytes.end(), c.packet->data);
  if (avcodec_send_packet(c.context, c.packet) < 0 || avcodec_receive_frame(c.context, c.frame) < 0) return {};
  std::vector<std::uint16_t> samples;
  for (int p = 0; p < 4 && c.frame->data[p]; ++p) {
    for (int row = 0; row < height; ++row) {
      const auto* line = reinterpret_cast<const std::uint16_t*>(c.frame->data[p] + row * c.frame->linesize[p]);
      samples.insert(samples.end(), line, line + width);
    }
  }
  return samples;
}

namespace {

// Big-endian fields and bits of a packet, with a position that never runs
// past its end (a read beyond gives zeros and marks the reader spent).
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool spent() const { return spent_; }
  unsigned byte(std::size_t at) {
    if (at >= bytes_.size()) {
      spent_ = true;
      return 0;
    }
    return static_cast<unsigned char>(bytes_[at]);
  }
  unsigned be16(std::size_t at) { return byte(at) << 8 | byte(at + 1); }
  void startBits(std::size_t at) { bit_ = at * 8; }
  unsigned bits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i, ++bit_) value = value << 1 | ((byte(bit_ / 8) >> (7 - bit_ % 8)) & 1);
    return value;
  }

 private:
  const std::string& bytes_;
  std::size_t bit_ = 0;
  bool spent_ = false;
};

// One slice's alpha: differences from the last value and runs of repeats.
void readSliceAlpha(Reader& in, std::size_t at, int x0, int y0, int width, int height, int columns,
                    std::vector<std::uint16_t>& alpha) {
  in.startBits(at);
  const int count = 16 * columns;
  std::vector<unsigned> values;
  unsigned value = 0xFFFF;
  while (static_cast<int>(values.size()) < count && !in.spent()) {
    do {
      if (in.bits(1)) {
        value = (value + in.bits(16)) & 0xFFFF;
      } else {
        const unsigned code = in.bits(7);
        const int change = static_cast<int>((code >> 1) + 1);
        value = (value + static_cast<unsigned>(code & 1 ? -change : change)) & 0xFFFF;
      }
      values.push_back(value);
    } while (static_cast<int>(values.size()) < count && in.bits(1));
    if (static_cast<int>(values.size()) >= count) break;
    unsigned run = in.bits(4);
    if (run == 0) run = in.bits(11);
    values.insert(values.end(), std::min<std::size_t>(run, count - values.size()), value);
  }
  for (int i = 0; i < count && i < static_cast<int>(values.size()); ++i) {
    const int x = x0 + i % columns, y = y0 + i / columns;
    if (x < width && y < height) alpha[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(values[i]);
  }
}

}  // namespace

std::vector<std::uint16_t> streamAlpha(const std::string& packet) {
  Reader in(packet);
  const std::size_t frameHeader = 8;
  const int width = static_cast<int>(in.be16(frameHeader + 8)), height = static_cast<int>(in.be16(frameHeader + 10));
  const std::size_t picture = frameHeader + in.be16(frameHeader);
  const unsigned slices = in.be16(picture + 5);
  const std::size_t table = picture + in.byte(picture) / 8;
  std::vector<std::uint16_t> alpha(static_cast<std::size_t>(width) * height);
  const int macroblockColumns = (width + 15) / 16;
  std::size_t at = table + 2 * slices;
  int x = 0, y = 0;
  for (unsigned s = 0; s < slices && !in.spent(); ++s) {
    const int macroblocks = media::prores::macroblocksInSliceAt(x / 16, macroblockColumns);
    const std::size_t size = in.be16(table + 2 * s);
    const std::size_t header = in.byte(at) / 8;
    const std::size_t planes = in.be16(at + 2) + in.be16(at + 4) + in.be16(at + 6);
    readSliceAlpha(in, at + header + planes, x, y, width, height, 16 * macroblocks, alpha);
    at += size;
    x += 16 * macroblocks;
    if (x >= width) {
      x = 0;
      y += 16;
    }
  }
  return in.spent() ? std::vector<std::uint16_t>{} : alpha;
}
