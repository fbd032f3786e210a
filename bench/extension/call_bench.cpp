// What the method-call boundary costs through the strict engine: a trivial VesContent method
// and versions() (which recomputes the content hash), called dynamically (Variant arguments,
// call_func) and typed (native layout, ptrcall_func) exactly as the engine calls them, each
// beside a direct C++ call of the same function measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>

#include "running_engine.hpp"
#include "extension/ves_content.hpp"

namespace {

namespace h = ves::host;
namespace vc = ves::ext::ves_content;

using ves::bench::running_engine;

template <class F>
double per_call_ns(F&& f, int calls) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / calls;
}

// Runs `through` under the benchmark loop and reports it beside `direct`.
template <class Through, class Direct>
void compare(benchmark::State& state, Through&& through, Direct&& direct, int baseline_calls) {
  double direct_ns = per_call_ns(direct, baseline_calls);
  auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    through();
    ++n;
  }
  auto end = std::chrono::steady_clock::now();
  double through_ns = std::chrono::duration<double, std::nano>(end - start).count() / double(n);
  state.counters["direct_ns"] = direct_ns;
  state.counters["ratio"] = through_ns / direct_ns;
}

const h::MethodRecord& method(const char* name) {
  return *running_engine().method("VesContent", name);
}

// The engine's dynamic call: an initialised nil result, the call error preset to OK.
void dynamic_call(const h::MethodRecord& m, const GDExtensionConstVariantPtr* args,
                  GDExtensionInt count) {
  h::Variant ret;
  GDExtensionCallError err{GDEXTENSION_CALL_OK, 0, 0};
  m.info.call_func(m.info.method_userdata, nullptr, args, count, &ret, &err);
  benchmark::DoNotOptimize(ret);
}

void BM_BeaconRadiusDynamic(benchmark::State& state) {
  const auto& m = method("beacon_radius");
  h::Variant fuel(100.0);
  const GDExtensionConstVariantPtr args[] = {&fuel};
  compare(
      state, [&] { dynamic_call(m, args, 1); },
      [&] { benchmark::DoNotOptimize(vc::beacon_radius(100.0)); }, 200000);
}

void BM_BeaconRadiusTyped(benchmark::State& state) {
  const auto& m = method("beacon_radius");
  double fuel = 100.0;
  const GDExtensionConstTypePtr args[] = {&fuel};
  compare(
      state,
      [&] {
        double ret = 0.0;
        m.info.ptrcall_func(m.info.method_userdata, nullptr, args, &ret);
        benchmark::DoNotOptimize(ret);
      },
      [&] { benchmark::DoNotOptimize(vc::beacon_radius(100.0)); }, 200000);
}

void BM_VersionsDynamic(benchmark::State& state) {
  const auto& m = method("versions");
  compare(
      state, [&] { dynamic_call(m, nullptr, 0); },
      [&] { benchmark::DoNotOptimize(vc::versions()); }, 2000);
}

void BM_VersionsTyped(benchmark::State& state) {
  const auto& m = method("versions");
  compare(
      state,
      [&] {
        h::Dictionary ret;
        m.info.ptrcall_func(m.info.method_userdata, nullptr, nullptr, &ret);
        benchmark::DoNotOptimize(ret);
      },
      [&] { benchmark::DoNotOptimize(vc::versions()); }, 2000);
}

BENCHMARK(BM_BeaconRadiusDynamic);
BENCHMARK(BM_BeaconRadiusTyped);
BENCHMARK(BM_VersionsDynamic);
BENCHMARK(BM_VersionsTyped);

}  // namespace

BENCHMARK_MAIN();
