// One worker's share of the work at a given size: the BGRA to 10-bit
// Y'CbCr conversion, the ProRes 4444 encode, and the two together, with the
// fixed finest quantiser and, for comparison, with the encoder's own search
// for it. Convert and encode, times the core count, is the ceiling of the
// whole tool.

#include <benchmark/benchmark.h>

#include <cstring>

#include "media/ffmpeg/frame_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using media::FrameEncoder;
using media::PixelBufferPool;
using media::PixelBufferRef;

struct Worker {
  FrameEncoder encoder;
  PixelBufferRef buffer;
  AVPacket* packet = av_packet_alloc();

  Worker(int width, int height, media::Quantiser quantiser = media::Quantiser::FinestFixed) {
    media::VideoFormat format;
    format.width = width;
    format.height = height;
    format.primaries = AVCOL_PRI_BT709;
    format.transfer = AVCOL_TRC_BT709;
    format.matrix = AVCOL_SPC_BT709;
    if (encoder.open(format, 1, quantiser)) throw std::runtime_error("encoder");
    auto pool = PixelBufferPool::create(width, height);
    pool->createPixelBuffer(&buffer);
    buffer->lockBaseAddress(0);
    // The same soft picture the frame generator draws, roughly: ramps and alpha.
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
      for (int x = 0; x < width; ++x) {
        row[4 * x] = static_cast<std::uint8_t>(x * 255 / width);
        row[4 * x + 1] = static_cast<std::uint8_t>(y * 255 / height);
        row[4 * x + 2] = static_cast<std::uint8_t>((x + y) / 8);
        row[4 * x + 3] = static_cast<std::uint8_t>(64 + (x * 191) / width);
      }
    }
    buffer->unlockBaseAddress(0);
  }
  ~Worker() { av_packet_free(&packet); }
};

void BM_Convert(benchmark::State& state) {
  Worker w(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    if (w.encoder.convert(*w.buffer)) state.SkipWithError("convert");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Encode(benchmark::State& state) {
  Worker w(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  w.encoder.convert(*w.buffer);
  std::int64_t pts = 0;
  for (auto _ : state) {
    if (w.encoder.encode(pts++, w.packet)) state.SkipWithError("encode");
    av_packet_unref(w.packet);
  }
  state.SetItemsProcessed(state.iterations());
}

void convertAndEncode(benchmark::State& state, media::Quantiser quantiser) {
  Worker w(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), quantiser);
  std::int64_t pts = 0;
  for (auto _ : state) {
    if (w.encoder.convert(*w.buffer) || w.encoder.encode(pts++, w.packet)) {
      state.SkipWithError("convert and encode");
    }
    av_packet_unref(w.packet);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ConvertAndEncode(benchmark::State& state) {
  convertAndEncode(state, media::Quantiser::FinestFixed);
}

void BM_ConvertAndEncodeSearching(benchmark::State& state) {
  convertAndEncode(state, media::Quantiser::RateControlled);
}

}  // namespace

BENCHMARK(BM_Convert)->Args({1920, 1080})->Args({64, 64})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Args({1920, 1080})->Args({64, 64})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAndEncode)->Args({1920, 1080})->Args({3840, 2160})->Args({64, 64})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAndEncodeSearching)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// Every core encoding on its own at once, with no input or muxing: what the
// machine can really give when all of them work, to set against one worker
// times the core count.
BENCHMARK(BM_ConvertAndEncode)->Args({1920, 1080})->ThreadPerCpu()->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
