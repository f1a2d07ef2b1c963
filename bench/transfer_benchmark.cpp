// The pixel transfer against a plain copy of the same bytes, which is as fast
// as this machine's memory can go: the swap should cost nothing on top. The
// destinations take turns, as the pool's buffers do, so that each is cold
// when it is written, as in a run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pump/pixel_transfer.h"

namespace {

constexpr std::size_t kDestinations = 12;

struct Frames {
  std::int64_t rowBytes;
  std::int64_t height;
  std::vector<std::uint8_t> source;
  std::vector<std::vector<std::uint8_t>> destinations;
  std::size_t next = 0;
  explicit Frames(const benchmark::State& state)
      : rowBytes(state.range(0) * 4),
        height(state.range(1)),
        source(static_cast<std::size_t>(rowBytes * height), 7),
        destinations(kDestinations, std::vector<std::uint8_t>(source.size() + 64, 0)) {}
  // The next destination, aligned as the pool aligns its rows.
  std::uint8_t* destination() {
    std::uint8_t* d = destinations[next++ % kDestinations].data();
    return d + ((64 - reinterpret_cast<std::uintptr_t>(d) % 64) % 64);
  }
};

void BM_TransferPixels(benchmark::State& state) {
  Frames f(state);
  for (auto _ : state) {
    std::uint8_t* to = f.destination();
    transferPixels(f.source.data(), f.rowBytes, f.height, to, f.rowBytes);
    benchmark::DoNotOptimize(to);
  }
  state.SetBytesProcessed(state.iterations() * f.rowBytes * f.height);
}

void BM_CopyOnly(benchmark::State& state) {
  Frames f(state);
  for (auto _ : state) {
    std::uint8_t* to = f.destination();
    std::memcpy(to, f.source.data(), f.source.size());
    benchmark::DoNotOptimize(to);
  }
  state.SetBytesProcessed(state.iterations() * f.rowBytes * f.height);
}

}  // namespace

BENCHMARK(BM_TransferPixels)->Args({1920, 1080})->Args({3840, 2160})->Args({64, 64});
BENCHMARK(BM_CopyOnly)->Args({1920, 1080})->Args({3840, 2160})->Args({64, 64});

BENCHMARK_MAIN();
