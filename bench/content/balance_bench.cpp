// Reading and writing the built-in balance, beside baselines measured in the same run:
// toml++'s parse alone for reading, a copy of the same JSON bytes for writing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "timed.hpp"
#include "content/balance.hpp"
#include "content/embedded_data.hpp"
#include "content/toml_config.hpp"
#include "content/toml_value.hpp"

namespace {

using ves::bench::timed;


// Compares parsing, reading and writing the embedded balance with simpler work on the same data.
// Each benchmark hands its operation to timed(), which stores a mean under a text label, and main
// looks those labels up afterwards to print ratios. The text and the parsed balance are
// function-local statics, made once and shared. A missing embedded file becomes empty text here,
// and main tries a read before any benchmark starts.
std::string_view balance_text() {
  static const std::string_view text = ves::content::embedded_data("balance.toml").value_or("");
  return text;
}

// Dereferences the result unchecked, so it relies on main having already read the same text
// successfully.
const ves::content::Balance& balance() {
  static const ves::content::Balance b = *ves::content::read_balance(balance_text());
  return b;
}

void BM_TomlParseOnly(benchmark::State& state) {
  timed(state, "toml++ parse", [] {
    auto r = toml::parse(balance_text());
    benchmark::DoNotOptimize(r);
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * balance_text().size()));
}
BENCHMARK(BM_TomlParseOnly);

void BM_ParseTree(benchmark::State& state) {
  timed(state, "parse to tree", [] {
    auto r = ves::content::parse_toml(balance_text());
    benchmark::DoNotOptimize(r);
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * balance_text().size()));
}
BENCHMARK(BM_ParseTree);

void BM_ReadBalance(benchmark::State& state) {
  timed(state, "read balance", [] {
    auto r = ves::content::read_balance(balance_text());
    benchmark::DoNotOptimize(r);
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * balance_text().size()));
}
BENCHMARK(BM_ReadBalance);

void BM_CopyJsonBytes(benchmark::State& state) {
  // Serialised outside the timed operation, leaving only the copy to be measured.
  const std::string json = ves::content::to_json(balance());
  timed(state, "copy json bytes", [&] {
    // A new string each time includes the allocation, as the JSON writer's benchmark also does.
    std::string out;
    out.append(json);
    benchmark::DoNotOptimize(out.data());
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_CopyJsonBytes);

void BM_WriteBalanceJson(benchmark::State& state) {
  // Set inside the operation because the length is known only after writing; the throughput figure
  // below needs it.
  std::size_t size = 0;
  timed(state, "write json", [&] {
    std::string out;
    ves::content::write_json(out, balance());
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteBalanceJson);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!ves::content::read_balance(balance_text())) {
    std::fprintf(stderr, "the built-in balance does not read\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  // These strings are lookup keys and must match the labels passed to timed() exactly, or the line
  // is silently omitted.
  ves::bench::print_ratio("parse to tree", "toml++ parse");
  ves::bench::print_ratio("read balance", "toml++ parse");
  ves::bench::print_ratio("write json", "copy json bytes");
  return 0;
}
