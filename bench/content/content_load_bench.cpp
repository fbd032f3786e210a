// The content's first use (parse of the nine files, reading, validation and the hash) and the
// hash alone, beside baselines measured in the same run: toml++'s parse of the same nine texts,
// and BLAKE3 of the same JSON bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "base/blake3.hpp"
#include "timed.hpp"
#include "content/content_hash.hpp"
#include "content/loader.hpp"
#include "content/toml_config.hpp"

namespace {

using ves::bench::timed;


// The first use runs on the engine thread inside one frame.
constexpr double frame_budget_ns = 1e9 / 60.0;

const ves::content::Content& content() {
  static const ves::content::Content c = *ves::content::load_embedded();
  return c;
}

void BM_TomlParseNineFiles(benchmark::State& state) {
  timed(state, "toml++ parse x9", [] {
    for (std::string_view name : ves::content::CONTENT_FILES) {
      auto r = toml::parse(ves::content::embedded_file(name));
      benchmark::DoNotOptimize(r);
    }
  });
}
BENCHMARK(BM_TomlParseNineFiles)->Unit(benchmark::kMicrosecond);

void BM_FirstUse(benchmark::State& state) {
  timed(state, "first use", [] {
    auto c = ves::content::load_embedded();
    auto h = ves::content::content_hash(*c);
    benchmark::DoNotOptimize(h);
  });
}
BENCHMARK(BM_FirstUse)->Unit(benchmark::kMicrosecond);

void BM_Blake3OfJson(benchmark::State& state) {
  const std::string json = ves::content::content_json(content());
  timed(state, "blake3 of json", [&] {
    auto h = ves::base::blake3(json);
    benchmark::DoNotOptimize(h);
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_Blake3OfJson)->Unit(benchmark::kMicrosecond);

void BM_ContentHash(benchmark::State& state) {
  timed(state, "content hash", [] {
    auto h = ves::content::content_hash(content());
    benchmark::DoNotOptimize(h);
  });
}
BENCHMARK(BM_ContentHash)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (auto c = ves::content::load_embedded(); !c) {
    std::fprintf(stderr, "the built-in content does not load: %s\n", c.error().message().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  ves::bench::print_ratio("first use", "toml++ parse x9");
  ves::bench::print_ratio("content hash", "blake3 of json");
  if (auto it = ves::bench::ns_per_op().find("first use"); it != ves::bench::ns_per_op().end())
    std::printf("first use is %.1f%% of one 60 Hz frame\n", 100.0 * it->second / frame_budget_ns);
  return 0;
}
