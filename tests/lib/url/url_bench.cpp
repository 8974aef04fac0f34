// Cost of parsing: a plain ASCII address, an international name (libidn2),
// a long path with dot segments, and the server address normalisation, next
// to copying the same text as a baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/server_address.h"
#include "lib/url/url.h"

namespace {

const std::string kAscii = "https://shop.example:8443/pos/sale?item=42&qty=1#receipt";
const std::string kInternational =
    "https://\xD8\xAA\xD9\x8A\xD9\x81\xD8\xA7\xD8\xB1\xD8\xA7.example/pos";
const std::string kDotSegments = "http://h/a/./b/../c/%2e%2e/d/e/f/../../g/h/i/j/k/l/m/n/o/p";

void BM_CopyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = kAscii;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyBaseline);

void BM_ParseAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tevara::url::parse(kAscii));
}
BENCHMARK(BM_ParseAscii);

void BM_ParseAsciiHref(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tevara::url::parse(kAscii)->href());
}
BENCHMARK(BM_ParseAsciiHref);

void BM_ParseInternational(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tevara::url::parse(kInternational));
}
BENCHMARK(BM_ParseInternational);

void BM_ParseDotSegments(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tevara::url::parse(kDotSegments));
}
BENCHMARK(BM_ParseDotSegments);

void BM_NormalizeServerUrl(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tevara::normalize_server_url(" Shop.Example/pos/ "));
}
BENCHMARK(BM_NormalizeServerUrl);

}  // namespace

BENCHMARK_MAIN();
