// BLAKE3 throughput beside the b3sum tool (one thread) on the same bytes, in the same run.
// b3sum is timed as a whole process reading a temporary file, start-up included, so the ratio
// flatters this library at small sizes; the 64 MiB figure is the one that compares hashing.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/blake3.hpp"

namespace {

using ves::base::Blake3Backend;
using Clock = std::chrono::steady_clock;

// Times BLAKE3 hashing by the library's available backends and by the external tool over the same
// pseudo-random inputs, then prints a table of rates and ratios. Each benchmark takes its bytes
// and temporary file from a shared cache and leaves its rate in g_rates, which the library runs
// and the final table read. For each size the tool is registered ahead of the backends, because a
// library run can report a ratio only once the tool's rate for that size is stored. The temporary
// files are removed after the last benchmark. The position of entries matters: the first size
// gathers the labels and the fourth feeds the closing line.
constexpr std::size_t kSizes[] = {1u << 10, 8u << 10, 64u << 10, 64u << 20};

struct Input {
  std::vector<std::uint8_t> bytes;
  std::filesystem::path file;
};

// Builds the data for a size on first request and returns the cached entry afterwards. The
// reference stays valid while other sizes are added, since std::map does not move its nodes.
const Input& input(std::size_t size) {
  static std::map<std::size_t, Input> cache;
  auto it = cache.find(size);
  if (it != cache.end()) return it->second;
  Input in;
  in.bytes.resize(size);
  // Seeding with the size gives identical bytes in every run of the program.
  std::mt19937_64 gen(size);
  for (auto& b : in.bytes) b = static_cast<std::uint8_t>(gen());
  in.file = std::filesystem::temp_directory_path() /
            ("ves_b3_bench_" + std::to_string(::getpid()) + "_" + std::to_string(size));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // child process opens the file.
  std::ofstream(in.file, std::ios::binary)
      .write(reinterpret_cast<const char*>(in.bytes.data()),
             static_cast<std::streamsize>(in.bytes.size()));
  return cache.emplace(size, std::move(in)).first->second;
}

// Rebuilds the names from the process id and size, so the pattern must stay identical to the one
// in input(). The error_code overload keeps a file that was never created, as when a filter skips
// its size, from throwing.
void remove_files() {
  for (const std::size_t size : kSizes) {
    std::error_code ec;
    std::filesystem::remove(
        std::filesystem::temp_directory_path() /
            ("ves_b3_bench_" + std::to_string(::getpid()) + "_" + std::to_string(size)),
        ec);
  }
}

// MB/s (10^6 bytes) from the last completed run of each benchmark, by name and size.
std::map<std::string, std::map<std::size_t, double>> g_rates;

// For example, 65536 bytes hashed 1000 times in 0.05 s gives 1310.72. A zero duration yields 0.0,
// which the readers of g_rates treat as no usable baseline.
double mb_per_s(std::size_t bytes, std::int64_t iterations, Clock::duration elapsed) {
  const double secs = std::chrono::duration<double>(elapsed).count();
  return secs > 0 ? static_cast<double>(bytes) * static_cast<double>(iterations) / secs / 1e6 : 0.0;
}

void b3sum_tool(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  // Fetched ahead of the loop so that generating and writing the data is not timed.
  const Input& in = input(size);
  const std::string cmd = "b3sum --num-threads 1 --no-names '" + in.file.string() + "'";
  Clock::duration total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[128];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    const auto t1 = Clock::now();
    // A digest prints as 64 hex digits. popen starts a shell, so it can succeed even when the tool
    // is missing, and short output is what reveals that. Returning here leaves no rate behind.
    if (out.size() < 64) {
      state.SkipWithError("b3sum did not run");
      return;
    }
    total += t1 - t0;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  g_rates["b3sum"][size] = mb_per_s(size, state.iterations(), total);
}

void library(benchmark::State& state, Blake3Backend backend, const char* label) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const Input& in = input(size);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    // A fresh hasher per iteration makes its construction part of the measured cost.
    auto digest = ves::base::Blake3Hasher(backend).update(in.bytes).finalize();
    benchmark::DoNotOptimize(digest);
  }
  const auto elapsed = Clock::now() - t0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  const double rate = mb_per_s(size, state.iterations(), elapsed);
  g_rates[label][size] = rate;
  // Indexing creates an empty inner map if the tool has not run, so the lookup then simply finds
  // nothing and the counters are left out.
  const auto base = g_rates["b3sum"].find(size);
  if (base != g_rates["b3sum"].end() && base->second > 0) {
    state.counters["b3sum_MB/s"] = base->second;
    state.counters["ratio"] = rate / base->second;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> labels;
  for (const std::size_t size : kSizes) {
    benchmark::RegisterBenchmark("b3sum_num_threads_1", b3sum_tool)
        ->Arg(static_cast<std::int64_t>(size))
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    for (const auto backend : ves::base::blake3_available_backends()) {
      static std::deque<std::string> names;  // stable addresses: the labels outlive registration
      names.push_back("blake3_" + std::string(ves::base::blake3_backend_name(backend)));
      const char* label = names.back().c_str();
      // Labels are collected during the first size only; otherwise each backend would appear in
      // the table once per size.
      if (size == kSizes[0]) labels.push_back(names.back());
      benchmark::RegisterBenchmark(
          label, [backend, label](benchmark::State& s) { library(s, backend, label); })
          ->Arg(static_cast<std::int64_t>(size))
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_files();

  std::printf("\n%-18s %10s %12s %12s %8s\n", "kernel", "bytes", "MB/s", "b3sum MB/s", "ratio");
  for (const auto& label : labels) {
    for (const std::size_t size : kSizes) {
      const auto r = g_rates[label].find(size);
      // A benchmark excluded by a filter has no rate, so its row is dropped.
      if (r == g_rates[label].end()) continue;
      const auto b = g_rates["b3sum"].find(size);
      const bool have_b = b != g_rates["b3sum"].end() && b->second > 0;
      // The temporary strings live until printf returns, so their c_str() pointers are valid here.
      // Cutting shortens the text without rounding: 0.843210 becomes 0.8432.
      std::printf("%-18s %10zu %12.1f %12s %8s\n", label.c_str(), size, r->second,
                  have_b ? std::to_string(b->second).substr(0, 9).c_str() : "n/a",
                  have_b ? std::to_string(r->second / b->second).substr(0, 6).c_str() : "n/a");
    }
  }
  const auto best =
      "blake3_" + std::string(ves::base::blake3_backend_name(ves::base::blake3_best_backend()));
  const auto r = g_rates[best].find(kSizes[3]);
  const auto b = g_rates["b3sum"].find(kSizes[3]);
  if (r != g_rates[best].end() && b != g_rates["b3sum"].end() && b->second > 0)
    std::printf("64 MiB, %s: ratio %.3f (target >= 0.25)\n", best.c_str(), r->second / b->second);
  return 0;
}
