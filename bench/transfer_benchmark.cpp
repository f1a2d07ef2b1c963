// The pixel transfer against a plain copy of the same bytes, which is as fast
// as this machine's memory can go: the swap should cost nothing on top.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pump/pixel_transfer.h"

namespace {

struct Frames {
  std::int64_t rowBytes;
  std::int64_t height;
  std::vector<std::uint8_t> source, destination;
  explicit Frames(const benchmark::State& state)
      : rowBytes(state.range(0) * 4),
        height(state.range(1)),
        source(static_cast<std::size_t>(rowBytes * height), 7),
        destination(source.size(), 0) {}
};

void BM_TransferPixels(benchmark::State& state) {
  Frames f(state);
  for (auto _ : state) {
    transferPixels(f.source.data(), f.rowBytes, f.height, f.destination.data(), f.rowBytes);
    benchmark::DoNotOptimize(f.destination.data());
  }
  state.SetBytesProcessed(state.iterations() * f.rowBytes * f.height);
}

void BM_CopyOnly(benchmark::State& state) {
  Frames f(state);
  for (auto _ : state) {
    std::memcpy(f.destination.data(), f.source.data(), f.source.size());
    benchmark::DoNotOptimize(f.destination.data());
  }
  state.SetBytesProcessed(state.iterations() * f.rowBytes * f.height);
}

}  // namespace

BENCHMARK(BM_TransferPixels)->Args({1920, 1080})->Args({3840, 2160})->Args({64, 64});
BENCHMARK(BM_CopyOnly)->Args({1920, 1080})->Args({3840, 2160})->Args({64, 64});

BENCHMARK_MAIN();
