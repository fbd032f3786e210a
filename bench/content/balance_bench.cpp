// Reading and writing the built-in balance, beside baselines measured in the same run:
// toml++'s parse alone for reading, a copy of the same JSON bytes for writing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "content/balance.hpp"
#include "content/embedded_data.hpp"
#include "content/toml_config.hpp"
#include "content/toml_value.hpp"

namespace {

using Clock = std::chrono::steady_clock;
std::map<std::string, double> g_ns_per_op;

std::string_view balance_text() {
  static const std::string_view text = ves::content::embedded_data("balance.toml").value_or("");
  return text;
}

const ves::content::Balance& balance() {
  static const ves::content::Balance b = *ves::content::read_balance(balance_text());
  return b;
}

template <class F>
void timed(benchmark::State& state, const char* name, F&& op) {
  const auto t0 = Clock::now();
  for (auto _ : state) op();
  const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  if (state.iterations() > 0) g_ns_per_op[name] = elapsed / static_cast<double>(state.iterations());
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
  const std::string json = ves::content::to_json(balance());
  timed(state, "copy json bytes", [&] {
    std::string out;
    out.append(json);
    benchmark::DoNotOptimize(out.data());
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_CopyJsonBytes);

void BM_WriteBalanceJson(benchmark::State& state) {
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

void ratio(const char* what, const char* base) {
  const auto a = g_ns_per_op.find(what);
  const auto b = g_ns_per_op.find(base);
  if (a == g_ns_per_op.end() || b == g_ns_per_op.end() || b->second <= 0) return;
  std::printf("%-16s %10.0f ns   %-16s %10.0f ns   ratio %.2f\n", what, a->second, base, b->second,
              a->second / b->second);
}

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
  ratio("parse to tree", "toml++ parse");
  ratio("read balance", "toml++ parse");
  ratio("write json", "copy json bytes");
  return 0;
}
