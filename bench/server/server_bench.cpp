// The local server left running (ves_local_server as a child process): a hundred expedition
// sessions one after another, each taking the whole terrain from the chunk server, walking a
// little and leaving. The figure is the server's resident memory after all of them, beside the
// baseline after the first ten in the same run (warm allocator, every lazy start done); a
// server that keeps what a session leaves behind grows by the difference.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "content/loader.hpp"
#include "server_process.hpp"
#include "support/expedition_visits.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kSessions = 100;
constexpr int kWarmSessions = 10;
// Chunks of the local server's default region (radius 2).
constexpr std::size_t kChunks = 25;

long resident_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

void BM_ServerMemoryOverAHundredSessions(benchmark::State& state) {
  for (auto _ : state) {
    std::string why;
    auto server = ves::session::ServerProcess::start(
        VES_SERVER_PROGRAM, {"--sessions", std::to_string(kSessions), "--limit", "600"}, 20s, &why);
    auto loaded = ves::content::load_embedded();
    if (!server || !loaded) {
      state.SkipWithError(server ? "the built-in content does not load" : why.c_str());
      return;
    }
    const auto content = std::make_shared<const ves::content::Content>(std::move(*loaded));
    long warm_kb = 0, half_kb = 0;
    std::size_t incomplete = 0;
    for (int i = 0; i < kSessions; ++i) {
      const auto v = ves::testing::visit_expedition(server->value("expedition"), server->value("pin"),
                                                    server->value("expedition ticket"), content, kChunks, 10s);
      incomplete += !v.welcomed || v.chunks < kChunks || !v.error.empty();
      // Sampled once the server has had time to see the session end.
      if (i + 1 == kWarmSessions || i + 1 == kSessions / 2) {
        std::this_thread::sleep_for(200ms);
        (i + 1 == kWarmSessions ? warm_kb : half_kb) = resident_kb(server->pid());
      }
    }
    // The last figure is the server's own, taken as it ends after the last session.
    auto served = server->finish(30s);
    const long end_kb = std::atol(served["resident kB"].c_str());
    const double per_session = double(end_kb - warm_kb) / double(kSessions - kWarmSessions);
    std::printf("local server resident memory: %ld kB after %d sessions against %ld kB after %d (baseline), "
                "%ld kB after %d; %+.1f kB a session; ratio %.3f; connections held at the end %s; "
                "%zu sessions incomplete\n",
                end_kb, kSessions, warm_kb, kWarmSessions, half_kb, kSessions / 2, per_session,
                warm_kb > 0 ? double(end_kb) / double(warm_kb) : 0.0, served["connections held"].c_str(), incomplete);
    state.counters["resident_kb"] = double(end_kb);
    state.counters["baseline_resident_kb"] = double(warm_kb);
    state.counters["kb_per_session"] = per_session;
    state.counters["ratio"] = warm_kb > 0 ? double(end_kb) / double(warm_kb) : 0.0;
    state.counters["connections_held"] = std::atof(served["connections held"].c_str());
    state.counters["incomplete"] = double(incomplete);
  }
}
BENCHMARK(BM_ServerMemoryOverAHundredSessions)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
