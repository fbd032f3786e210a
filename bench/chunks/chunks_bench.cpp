// Delivering N chunks from a warm cache through a download, against reading, digesting and
// opening the same files directly on one thread. The ratio shows what the download machinery
// (queue, strand, blocking pool hand-offs, ordering) costs on top of the unavoidable work.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/blake3.hpp"
#include "chunk_package_builder.hpp"
#include "chunks/fetcher.hpp"
#include "net/runtime.hpp"
#include "world/chunk_package.hpp"

namespace {

using namespace ves;
using Clock = std::chrono::steady_clock;

// Measures how long a download takes to deliver chunks already on disk, and compares it with a
// plain loop over the same files. The fixture writes sample packages to a temporary directory
// under the names the fetcher looks up, and both paths work from its list of references. Each path
// returns how many chunks opened, and an iteration counts only if both opened them all. The
// directory lasts as long as the fixture, so the fixture must outlive the fetcher.
struct WarmCache final {
  std::filesystem::path dir{};
  std::vector<protocol::ChunkRef> refs{};

  explicit WarmCache(int n) {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("ves-chunks-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < n; ++i) {
      // Lays chunks out in rows of 16 starting at (-8, -8), so index 17 becomes (-7, -7) and no
      // two share coordinates.
      const std::int32_t x = i % 16 - 8, z = i / 16 - 8;
      auto bytes = testing::build_chunk_package(testing::sample_chunk(x, z), testing::test_key());
      protocol::ChunkRef r;
      r.x = x;
      r.z = z;
      // The id is the digest of the exact bytes written below, and direct() skips any file whose
      // digest differs.
      r.id = base::hash_hex(bytes);
      r.key = testing::test_key();
      std::ofstream(chunks::cache_path(dir, r.id), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      refs.push_back(std::move(r));
    }
  }
  ~WarmCache() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::size_t direct(const WarmCache& cache) {
  std::size_t opened = 0;
  for (const auto& r : cache.refs) {
    std::ifstream in(chunks::cache_path(cache.dir, r.id), std::ios::binary);
    // The extra parentheses around the first iterator stop this line from being parsed as a
    // function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (base::hash_hex(bytes) != r.id) continue;
    if (world::open_chunk_packet(bytes, *r.key)) ++opened;
  }
  return opened;
}

// Polls the queue until it reports its end, yielding whenever nothing is ready. Failed outcomes
// add zero, so the caller sees them as a low count.
std::size_t through_download(const chunks::ChunkFetcher& f, const WarmCache& cache) {
  // Nothing listens there: a cache miss would show up as a failed result.
  auto rx = f.spawn_download(net::runtime(), "http://127.0.0.1:9/", cache.refs, 0, 0, chunks::kDownloadLimit);
  std::size_t opened = 0;
  for (;;) {
    auto item = rx.try_receive();
    if (auto* r = std::get_if<chunks::ChunkResult>(&item)) {
      opened += r->outcome.has_value();
    } else if (std::holds_alternative<net::QueueEnded>(item)) {
      return opened;
    } else {
      std::this_thread::yield();
    }
  }
}

void BM_CachedChunks(benchmark::State& state) {
  // Declared before the fetcher, so it is destroyed after it and the files remain while the
  // fetcher exists.
  const WarmCache cache(static_cast<int>(state.range(0)));
  auto f = chunks::ChunkFetcher::create(cache.dir);
  if (!f) {
    state.SkipWithError(f.error().c_str());
    return;
  }
  double download_s = 0, direct_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::size_t a = through_download(*f, cache);
    const auto t1 = Clock::now();
    const std::size_t b = direct(cache);
    const auto t2 = Clock::now();
    if (a != cache.refs.size() || b != cache.refs.size()) {
      state.SkipWithError("a chunk did not open");
      return;
    }
    const double d = std::chrono::duration<double>(t1 - t0).count();
    download_s += d;
    direct_s += std::chrono::duration<double>(t2 - t1).count();
    // Only the download counts as the benchmark's time; the direct pass is reported through the
    // counters.
    state.SetIterationTime(d);
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["download_ms"] = download_s / iters * 1e3;
  state.counters["direct_ms"] = direct_s / iters * 1e3;
  // A ratio of totals needs no division by iterations: 30 ms against 20 ms gives 1.5.
  state.counters["ratio"] = download_s / direct_s;
}

BENCHMARK(BM_CachedChunks)->Arg(16)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
