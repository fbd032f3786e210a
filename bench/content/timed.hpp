#pragma once
// Per-operation timings that the content benchmarks collect during their runs and compare
// afterwards, so every figure prints beside a baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace ves::bench {

inline std::map<std::string, double>& ns_per_op() {
  static std::map<std::string, double> table;
  return table;
}

// Runs op once per benchmark iteration and records its mean time under name.
template <class F>
void timed(benchmark::State& state, const char* name, F&& op) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) op();
  const auto elapsed =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  if (state.iterations() > 0) ns_per_op()[name] = elapsed / static_cast<double>(state.iterations());
}

// Prints what against base and their ratio; silent when either did not run.
inline void print_ratio(const char* what, const char* base) {
  const auto& t = ns_per_op();
  const auto a = t.find(what);
  const auto b = t.find(base);
  if (a == t.end() || b == t.end() || b->second <= 0) return;
  std::printf("%-16s %10.0f ns   %-16s %10.0f ns   ratio %.2f\n", what, a->second, base, b->second,
              a->second / b->second);
}

}  // namespace ves::bench
