// Throughput of the receipt encoder on a full-width 80 mm receipt
// (576 x 3,600 RGBA pixels, about 8 MiB) on each raster path this processor
// runs, plain and compact, beside a plain copy of the same buffer measured in
// the same run as the baseline. At the end it prints each encoder's time as
// a ratio to the copy's (medians when run with --benchmark_repetitions).
//
//   tevara_escpos_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "escpos/escpos.h"
#include "escpos/raster_paths.h"

namespace {

using tevara::escpos::RasterPath;

constexpr std::uint64_t kWidth = 576;
constexpr std::uint64_t kHeight = 3600;
constexpr const char* kBaseline = "BM_MemcpyBaseline";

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

// The public encoder: the path chosen at run time.
void BM_EncodeReceipt(benchmark::State& state) {
  const auto& px = receipt_pixels();
  for (auto _ : state) {
    auto out = tevara::escpos::encode_receipt(kWidth, kHeight, px, {});
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
}

void BM_EncodeOnPath(benchmark::State& state, RasterPath path, bool compact) {
  const auto& px = receipt_pixels();
  for (auto _ : state) {
    auto out = tevara::escpos::encode_receipt_on(path, kWidth, kHeight, px, {.compact = compact});
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
}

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

// The console output, and the ratios to the copy at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // One time per benchmark: the median of repetitions, or the only run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      times_[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = times_.find(kBaseline);
    if (base == times_.end()) return;
    std::printf("\nTime as a ratio to %s (same run; real, CPU):\n", kBaseline);
    for (const auto& [name, time] : times_) {
      if (name == kBaseline) continue;
      std::printf("  %-40s %5.2fx  %5.2fx\n", name.c_str(), time.real / base->second.real,
                  time.cpu / base->second.cpu);
    }
  }

 private:
  struct Time {
    double real = 0;
    double cpu = 0;
  };
  std::map<std::string, Time> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark(kBaseline, BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EncodeReceipt", BM_EncodeReceipt)->Unit(benchmark::kMillisecond);
  for (const RasterPath path : tevara::escpos::kRasterPaths) {
    if (!tevara::escpos::raster_path_supported(path)) continue;
    const std::string name = tevara::escpos::raster_path_name(path);
    benchmark::RegisterBenchmark(("BM_Encode/" + name).c_str(), BM_EncodeOnPath, path, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_EncodeCompact/" + name).c_str(), BM_EncodeOnPath, path, true)
        ->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
