// The poll that carries an expedition's welcome, with the whole client held to one core: the
// welcome lists 25 chunks, so applying it starts their download, whose work must not hold the
// poll back. Beside it, in the same run and on the same core, the same welcome listing no
// chunks (nothing is downloaded). Each figure is the poll's wall time, with the CPU time the
// engine thread spent inside it; the servers (QUIC stand-in and HTTP chunk server) run on
// threads left free to use every core.
//
// VES_BENCH_REPEATS changes the number of welcomes of each kind (15).

#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/content/builtin_content.hpp"
#include "../spread.hpp"
#include "base/blake3.hpp"
#include "base/hex.hpp"
#include "chunk_package_builder.hpp"
#include "chunk_server.hpp"
#include "client/session_client.hpp"
#include "support/certs.hpp"
#include "support/quic_server.hpp"

namespace {

using namespace ves;
namespace vt = ves::testing;
using Clock = std::chrono::steady_clock;

constexpr int kRadius = 2;  // 5 x 5 chunks around the origin
constexpr double kTargetMs = 0.3;  // what a poll may take
// Polled once a frame, as a game does, after the frame's other work: the engine thread is busy
// for a while before each poll, as it is in a game (scripts, physics, drawing), so the
// scheduler sees a thread that has used its time, not one fresh from sleep.
constexpr auto kFrame = std::chrono::microseconds(16'667);
constexpr auto kFrameWork = std::chrono::milliseconds(6);

int env_or(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Keeps the calling thread on the CPU for `d`, as the frame's work would.
void busy_for(std::chrono::nanoseconds d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
  }
}

using ves::bench::spread;

struct Servers {
  vt::TestCertificate cert = vt::make_certificate();
  vt::ChunkServer http{vt::ChunkServer::Scheme::Http};
  std::unique_ptr<vt::QuicTestServer> quic =
      std::make_unique<vt::QuicTestServer>(vt::ServerOptions{cert, {"veskaran-session/1"}});
  std::vector<protocol::ChunkRef> refs{};

  Servers() {
    for (int x = -kRadius; x <= kRadius; ++x) {
      for (int z = -kRadius; z <= kRadius; ++z) {
        const auto package = vt::build_chunk_package(vt::sample_chunk(x, z), vt::test_key());
        protocol::ChunkRef r;
        r.x = x;
        r.z = z;
        r.id = base::hash_hex(package);
        r.key = vt::test_key();
        http.set_route("/chunks/" + r.id + ".vkc", {200, package});
        refs.push_back(std::move(r));
      }
    }
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(quic->endpoint().port()); }
  std::string pin() const { return base::hex_encode(cert.pin); }
  protocol::SessionWelcome welcome(bool with_chunks) const {
    protocol::SessionWelcome w;
    w.net_id = 7;
    w.tick = 1000;
    w.tick_hz = 30;
    w.world.radius = kRadius;
    w.world.chunk_base = http.base();
    if (with_chunks) w.world.chunks = refs;
    return w;
  }
};

struct PollTime {
  double wall_ms = 0;
  double cpu_ms = 0;
};

// One session: connect, take the welcome, wait for every chunk, leave. Gives the poll that
// carried the welcome, or none when the session failed.
std::optional<PollTime> one_session(Servers& s, std::size_t conn, bool with_chunks,
                                    const std::filesystem::path& cache) {
  std::filesystem::remove_all(cache);
  static const auto content = std::make_shared<const content::Content>(vt::builtin_content());
  auto made = client::SessionClient::connect(s.address(), s.pin(), "bilet", content, cache, "0.1.0");
  if (!made) return std::nullopt;
  auto& c = *made;
  if (!s.quic->wait_for(conn, [](const vt::ServerRecord& r) { return !r.frames.empty(); })) return std::nullopt;
  // Connected first: the welcome's poll then carries nothing but the welcome.
  for (const auto deadline = Clock::now() + vt::kWaitBound;
       !std::holds_alternative<client::link_state::Connected<net::SessionProtocol>>(c.link) &&
       Clock::now() < deadline;) {
    (void)c.poll();
    std::this_thread::sleep_for(kFrame);
  }
  s.quic->send_frame(conn, protocol::encode_session_server_message(protocol::SessionServerMsg{s.welcome(with_chunks)}));
  std::optional<PollTime> welcome_poll;
  std::size_t chunks = 0;
  const std::size_t want = with_chunks ? s.refs.size() : 0;
  auto frame = Clock::now();
  for (const auto deadline = Clock::now() + vt::kWaitBound;
       (!welcome_poll || chunks < want) && Clock::now() < deadline;) {
    busy_for(kFrameWork);
    const double cpu0 = thread_cpu_ms();
    const auto t0 = Clock::now();
    auto events = c.poll();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double cpu = thread_cpu_ms() - cpu0;
    for (const auto& e : events) {
      if (std::holds_alternative<client::SessionEvent::Welcome>(e.value)) welcome_poll = PollTime{wall, cpu};
      if (std::holds_alternative<client::SessionEvent::ChunkReady>(e.value) ||
          std::holds_alternative<client::SessionEvent::ChunkFailed>(e.value)) {
        ++chunks;
      }
    }
    frame += kFrame;
    std::this_thread::sleep_until(frame);
  }
  c.leave();
  if (chunks < want) return std::nullopt;
  return welcome_poll;
}

void BM_WelcomePollOnOneCore(benchmark::State& state) {
  vt::bypass_proxies_for_loopback();
  Servers servers;  // their threads start before the pinning, free to use every core
  // Held to one core from here: the runtime, its pools and libcurl's resolver threads are all
  // started after this and inherit it.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    state.SkipWithError("sched_setaffinity failed");
    return;
  }
  const int repeats = env_or("VES_BENCH_REPEATS", 15);
  const auto cache = std::filesystem::temp_directory_path() / ("ves-welcome-bench-" + std::to_string(::getpid()));
  std::vector<double> with_wall, with_cpu, without_wall, without_cpu;
  std::size_t conn = 0;
  for (auto _ : state) {
    for (int r = 0; r < repeats; ++r) {
      for (bool with_chunks : {true, false}) {
        auto p = one_session(servers, conn++, with_chunks, cache);
        if (!p) {
          state.SkipWithError("a session failed");
          std::filesystem::remove_all(cache);
          return;
        }
        (with_chunks ? with_wall : without_wall).push_back(p->wall_ms);
        (with_chunks ? with_cpu : without_cpu).push_back(p->cpu_ms);
      }
    }
  }
  std::filesystem::remove_all(cache);
  const auto w = spread(with_wall), wc = spread(with_cpu), o = spread(without_wall), oc = spread(without_cpu);
  const auto over = std::count_if(with_wall.begin(), with_wall.end(), [](double ms) { return ms > kTargetMs; });
  std::printf("welcome poll on one core, 25 chunks to fetch: median %.3f ms (%.3f-%.3f), its CPU %.3f ms, %lld of %zu "
              "over %.1f ms; the same welcome with no chunks %.3f ms (%.3f-%.3f), its CPU %.3f ms; ratio %.2f\n",
              w.median, w.min, w.max, wc.median, static_cast<long long>(over), with_wall.size(), kTargetMs, o.median,
              o.min, o.max, oc.median, o.median > 0 ? w.median / o.median : 0.0);
  state.counters["welcome_poll_ms_median"] = w.median;
  state.counters["welcome_poll_ms_max"] = w.max;
  state.counters["welcome_polls_over_target"] = static_cast<double>(over);
  state.counters["welcome_poll_cpu_ms"] = wc.median;
  state.counters["baseline_no_chunks_ms_median"] = o.median;
  state.counters["ratio"] = o.median > 0 ? w.median / o.median : 0.0;
}
BENCHMARK(BM_WelcomePollOnOneCore)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
