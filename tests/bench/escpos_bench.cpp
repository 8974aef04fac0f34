// Throughput of the receipt encoder on a full-width 80 mm receipt
// (576 x 3,600 RGBA pixels, about 8 MiB), beside a plain copy of the same
// buffer measured in the same run as the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "escpos/escpos.h"

namespace {

constexpr std::uint64_t kWidth = 576;
constexpr std::uint64_t kHeight = 3600;

const std::vector<std::uint8_t>& receipt_pixels() {
  static const std::vector<std::uint8_t> pixels = [] {
    // Mostly white paper with dark text-like runs and some transparency.
    std::vector<std::uint8_t> px(kWidth * kHeight * 4);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      const bool ink = (rng() % 5) == 0;
      const std::uint8_t v = ink ? static_cast<std::uint8_t>(rng() % 120)
                                 : static_cast<std::uint8_t>(200 + rng() % 56);
      px[i] = v;
      px[i + 1] = v;
      px[i + 2] = static_cast<std::uint8_t>(v ^ (rng() & 7));
      px[i + 3] = (rng() % 16) == 0 ? 0 : 255;
    }
    return px;
  }();
  return pixels;
}

void BM_EncodeReceipt(benchmark::State& state) {
  const auto& px = receipt_pixels();
  for (auto _ : state) {
    auto out = tevara::escpos::encode_receipt(kWidth, kHeight, px, {});
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
}
BENCHMARK(BM_EncodeReceipt)->Unit(benchmark::kMillisecond);

void BM_MemcpyBaseline(benchmark::State& state) {
  const auto& px = receipt_pixels();
  std::vector<std::uint8_t> dst(px.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), px.data(), px.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
