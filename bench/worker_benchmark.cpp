// One worker's share of the work: a BGRA frame converted and encoded as
// ProRes 4444 with alpha at the finest fixed quantiser, by our encoder (on
// each instruction set) and by what an ffmpeg command does, libswscale into
// prores_ks; and each stage of ours alone over a whole frame's slices. The
// frames are tools/framegen's: soft, noisy alpha, detailed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/prores/encoder.h"
#include "media/prores/entropy.h"
#include "test_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace media::prores;

struct Picture {
  int width, height;
  std::ptrdiff_t stride;
  std::vector<std::uint8_t> bgra;
};

// Frame 0 of tools/framegen's picture of that kind, in BGRA.
Picture picture(int width, int height, long kind) {
  Picture p{width, height, (4 * width + 63) / 64 * 64, {}};
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  test_picture::draw(width, height, 0, 2, static_cast<test_picture::Kind>(kind), rgba.data());
  p.bgra.resize(static_cast<std::size_t>(p.stride) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* from = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      std::uint8_t* to = &p.bgra[static_cast<std::size_t>(y * p.stride + 4 * x)];
      to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];
    }
  }
  return p;
}

// The set a benchmark names, or none where this machine does not run it.
bool takeSet(benchmark::State& state, InstructionSet* set) {
  *set = static_cast<InstructionSet>(state.range(2));
  state.SetLabel(std::string(nameOf(*set)));
  if (machineHas(*set)) return true;
  state.SkipWithError("this machine does not run the set");
  return false;
}

void BM_Ours(benchmark::State& state) {
  InstructionSet set;
  if (!takeSet(state, &set)) return;
  const Picture p = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(3));
  Encoder encoder(p.width, p.height, only(set));
  const BgraSource source(p.bgra.data(), p.stride, p.width, p.height);
  PacketBuffer packet;
  for (auto _ : state) {
    encoder.encode(source, ColourTags{1, 1, 1}, &packet);
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["MB"] = static_cast<double>(packet.size()) / 1e6;
}

// A frame's slices, converted once, for timing the stages after the
// conversion apart.
struct Slices {
  int width;  // a slice's, in samples
  std::vector<SliceSamples> samples;
};
Slices slicesOf(const Picture& p, const Kernels& kernels) {
  const BgraSource source(p.bgra.data(), p.stride, p.width, p.height);
  Slices slices{SliceSamples::kColumns, std::vector<SliceSamples>(static_cast<std::size_t>(Encoder::slicesOf(p.width, p.height)))};
  std::size_t at = 0;
  for (int y = 0; y < p.height; y += SliceSamples::kRows) {
    for (int x = 0; x < p.width; x += SliceSamples::kColumns) source.fill(x, y, kernels, &slices.samples[at++]);
  }
  return slices;
}

// Stage 0 the conversion, 1 the transform and quantiser of the three
// planes, 2 the coefficients' coder (the levels made once), 3 the alpha
// coder; on frames whose width is a multiple of 128.
void BM_Stage(benchmark::State& state) {
  InstructionSet set;
  if (!takeSet(state, &set)) return;
  const Picture p = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(3));
  const Kernels kernels = kernelsFor(only(set));
  const long stage = state.range(4);
  Slices slices = slicesOf(p, kernels);
  std::vector<QuantisedPlane> planes(3 * slices.samples.size());
  alignas(64) std::int16_t levels[kCoefficients][kMostBlocksPerSlice];
  for (std::size_t s = 0; s < slices.samples.size(); ++s) {
    for (int plane = 0; plane < 3; ++plane) {
      kernels.transformAndQuantise(slices.samples[s].planes[plane], levels);
      kernels.putInBlockOrder(levels, plane == 0 ? BlockOrder::Luma : BlockOrder::Chroma, &planes[3 * s + plane]);
    }
  }
  const BgraSource source(p.bgra.data(), p.stride, p.width, p.height);
  std::vector<std::uint8_t> out(64 << 10);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (std::size_t s = 0; s < slices.samples.size(); ++s) {
      SliceSamples& samples = slices.samples[s];
      if (stage == 0) {
        const int x = static_cast<int>(s % (p.width / SliceSamples::kColumns)) * SliceSamples::kColumns;
        const int y = static_cast<int>(s / (p.width / SliceSamples::kColumns)) * SliceSamples::kRows;
        source.fill(x, y, kernels, &samples);
      } else if (stage == 1) {
        for (int plane = 0; plane < 3; ++plane) kernels.transformAndQuantise(samples.planes[plane], levels);
      } else {
        BitWriter bits(out.data());
        if (stage == 2) {
          for (int plane = 0; plane < 3; ++plane) encodeCoefficients(planes[3 * s + plane], kMostBlocksPerSlice, bits);
        } else {
          encodeAlpha(samples, slices.width, kernels, bits);
        }
        bytes += static_cast<std::size_t>(bits.finish() - out.data());
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(&slices.samples[0]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// libswscale as ffmpeg's scale filter uses it with accurate_rnd, then prores_ks.
void BM_ProresKsWithSwscale(benchmark::State& state) {
  const Picture p = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(3));
  SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_BGRA, p.width, p.height, AV_PIX_FMT_YUVA444P10LE,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const AVCodec* prores = avcodec_find_encoder_by_name("prores_ks");
  AVCodecContext* codec = avcodec_alloc_context3(prores);
  codec->width = p.width;
  codec->height = p.height;
  codec->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
  codec->time_base = AVRational{1, 30};
  codec->flags |= AV_CODEC_FLAG_QSCALE;
  codec->global_quality = FF_QP2LAMBDA;
  codec->thread_count = 1;
  av_opt_set(codec->priv_data, "profile", "4444", 0);
  av_opt_set_int(codec->priv_data, "alpha_bits", 16, 0);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUVA444P10LE;
  frame->width = p.width;
  frame->height = p.height;
  AVPacket* packet = av_packet_alloc();
  if (!sws || avcodec_open2(codec, prores, nullptr) < 0 || av_frame_get_buffer(frame, 64) < 0) {
    state.SkipWithError("libav");
  }
  const std::uint8_t* source = p.bgra.data();
  const int stride = static_cast<int>(p.stride);
  for (auto _ : state) {
    sws_scale(sws, &source, &stride, 0, p.height, frame->data, frame->linesize);
    if (avcodec_send_frame(codec, frame) < 0 || avcodec_receive_packet(codec, packet) < 0) state.SkipWithError("encode");
    av_packet_unref(packet);
  }
  state.SetItemsProcessed(state.iterations());
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&codec);
  sws_freeContext(sws);
}

// width, height, instruction set (0 portable, 1 SSE2, 2 AVX2, 3 NEON), picture
// (0 soft, 1 noisy alpha, 2 detailed)
BENCHMARK(BM_Ours)->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
// width, height, instruction set, picture, stage
BENCHMARK(BM_Stage)->ArgsProduct({{1920}, {1024}, {0, 2, 3}, {0, 1, 2}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours)->Args({3840, 2160, 2, 0})->Args({64, 64, 2, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProresKsWithSwscale)->ArgsProduct({{1920}, {1080}, {0}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProresKsWithSwscale)->Args({3840, 2160, 0, 0})->Args({64, 64, 0, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
