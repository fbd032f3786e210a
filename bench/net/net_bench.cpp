// The transport on loopback: time to the first server message, ping round trip, and the CPU
// the runtime's workers spend on one connection at rest and under a 30 Hz load. Each figure
// is printed with a baseline from the same run and the ratio of the two.

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "net/session.hpp"
#include "support/certs.hpp"
#include "support/fake_protocol.hpp"
#include "support/poll.hpp"
#include "support/quic_server.hpp"

namespace {

using namespace ves::net;
using namespace ves::testing;
using Event = NetEvent<FakeProto>;
using Cmd = ClientCommand<FakeProto>;
using Ns = std::chrono::nanoseconds;

constexpr const char* kAlpn = "veskaran-session/1";

std::vector<Bytes> hello_answer(std::size_t, const Bytes& payload) {
  if (payload == Bytes{'h', 'i'}) return {{'w'}};
  return {};
}
std::vector<Bytes> auto_pong(std::size_t, const Bytes& d) {
  if (auto ms = FakeProto::ping_ms(d)) return {FakeProto::pong(*ms, 1)};
  return {};
}

bool wait_message(Receiver<Event>& rx) {
  const auto deadline = Clock::now() + kWaitBound;
  while (Clock::now() < deadline) {
    auto r = rx.try_receive();
    if (auto* e = std::get_if<Event>(&r)) {
      if (std::holds_alternative<Event::Message>(e->value)) return true;
    } else if (std::holds_alternative<QueueEnded>(r)) {
      return false;
    } else {
      std::this_thread::yield();
    }
  }
  return false;
}

// CPU time, in nanoseconds, of this process's threads named like the runtime's workers.
std::uint64_t worker_cpu_ns() {
  std::uint64_t total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != kThreadName) continue;
    std::ifstream sched(base + "/schedstat");
    std::uint64_t on_cpu = 0;
    sched >> on_cpu;
    total += on_cpu;
  }
  closedir(dir);
  return total;
}

void BM_SessionStartToFirstMessage(benchmark::State& state) {
  ensure_crypto_provider();
  const auto cert = make_certificate();
  QuicTestServer server({cert, {kAlpn}}, hello_answer, auto_pong);
  double session_ns = 0, handshake_ns = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto rx = spawn_session<FakeProto>(runtime(), server.endpoint(), cert.pin, kAlpn, FakeProto::ClientMsg{{'h', 'i'}}, 20);
    auto outcome = poll_one(rx);
    if (!outcome || !*outcome || !wait_message((*outcome)->events)) {
      state.SkipWithError("no first message");
      return;
    }
    session_ns += static_cast<double>(std::chrono::duration_cast<Ns>(Clock::now() - t0).count());
    // Baseline: the bare QUIC handshake to the same server.
    auto strand = runtime().make_strand();
    std::promise<bool> done;
    const auto t1 = Clock::now();
    asio::co_spawn(strand, [&]() -> asio::awaitable<void> {
      auto ep = client_endpoint(strand, server.endpoint());
      bool ok = false;
      if (ep) {
        auto c = co_await connect(strand, *ep, server.endpoint(), cert.pin, kAlpn);
        ok = c.has_value();
        if (ok) (*c)->release();
      }
      done.set_value(ok);
    }, asio::detached);
    if (!done.get_future().get()) {
      state.SkipWithError("handshake failed");
      return;
    }
    handshake_ns += static_cast<double>(std::chrono::duration_cast<Ns>(Clock::now() - t1).count());
    ++runs;
  }
  state.counters["first_message_ms"] = session_ns / runs / 1e6;
  state.counters["baseline_handshake_ms"] = handshake_ns / runs / 1e6;
  state.counters["ratio"] = session_ns / handshake_ns;
}
BENCHMARK(BM_SessionStartToFirstMessage)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PingRoundTrip(benchmark::State& state) {
  ensure_crypto_provider();
  const auto cert = make_certificate();
  QuicTestServer server({cert, {kAlpn}}, {}, auto_pong);
  auto strand = runtime().make_strand();
  std::promise<std::shared_ptr<Connection>> made;
  asio::co_spawn(strand, [&]() -> asio::awaitable<void> {
    auto ep = client_endpoint(strand, server.endpoint());
    std::shared_ptr<Connection> conn;
    if (ep) {
      auto c = co_await connect(strand, *ep, server.endpoint(), cert.pin, kAlpn);
      if (c) conn = *c;
    }
    made.set_value(conn);
  }, asio::detached);
  auto conn = made.get_future().get();
  if (!conn) {
    state.SkipWithError("no connection");
    return;
  }
  auto signal = std::make_shared<Signal>(strand);
  auto one_round = [&](auto send) {
    std::promise<Ns> p;
    asio::co_spawn(strand, [&]() -> asio::awaitable<void> {
      const auto t0 = Clock::now();
      send();
      while (!conn->has_datagram() && !conn->closed()) co_await signal->wait_until(Clock::now() + std::chrono::seconds(5));
      conn->take_datagram();
      p.set_value(std::chrono::duration_cast<Ns>(Clock::now() - t0));
    }, asio::detached);
    return p.get_future().get();
  };
  asio::post(strand, [&] { conn->set_event_wake([signal] { signal->notify(); }); });

  // Baseline: a plain UDP echo on loopback, same strand, no QUIC.
  asio::ip::udp::socket echo(runtime().io()), sender(strand);
  echo.open(asio::ip::udp::v4());
  echo.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  sender.open(asio::ip::udp::v4());
  sender.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  double quic_ns = 0, udp_ns = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    quic_ns += static_cast<double>(one_round([&] { conn->send_datagram(FakeProto::encode_ping(1)); }).count());
    const auto t0 = Clock::now();
    std::array<std::uint8_t, 64> buf{};
    asio::ip::udp::endpoint from;
    sender.send_to(asio::buffer(buf.data(), 9), echo.local_endpoint());
    const auto n = echo.receive_from(asio::buffer(buf), from);
    echo.send_to(asio::buffer(buf.data(), n), from);
    sender.receive_from(asio::buffer(buf), from);
    udp_ns += static_cast<double>(std::chrono::duration_cast<Ns>(Clock::now() - t0).count());
    ++runs;
  }
  asio::post(strand, [conn] { conn->release(); });
  state.counters["ping_rtt_us"] = quic_ns / runs / 1e3;
  state.counters["baseline_udp_echo_us"] = udp_ns / runs / 1e3;
  state.counters["ratio"] = quic_ns / udp_ns;
}
BENCHMARK(BM_PingRoundTrip)->Iterations(200)->Unit(benchmark::kMicrosecond);

// CPU of the runtime's workers over a window, for one connection at rest (arg 0) or carrying
// 30 inputs and 30 snapshots of 2 KB per second (arg 1), as a fraction of one core. Baseline:
// the workers sending the same datagrams through a plain UDP socket.
void BM_ConnectionCpu(benchmark::State& state) {
  const bool loaded = state.range(0) == 1;
  constexpr auto kWindow = std::chrono::seconds(3);
  constexpr auto kStep = std::chrono::microseconds(33'333);
  ensure_crypto_provider();
  const auto cert = make_certificate();
  QuicTestServer server({cert, {kAlpn}}, hello_answer, auto_pong);
  const Bytes half(1'000, 0x42);  // a 2 KB snapshot in two fragments
  for (auto _ : state) {
    auto rx = spawn_session<FakeProto>(runtime(), server.endpoint(), cert.pin, kAlpn, FakeProto::ClientMsg{{'h', 'i'}}, 20);
    auto outcome = poll_one(rx);
    if (!outcome || !*outcome) {
      state.SkipWithError("no connection");
      return;
    }
    auto link = std::move(**outcome);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the handshake's aftermath settle
    const std::uint64_t cpu0 = worker_cpu_ns();
    const auto t0 = Clock::now();
    std::uint32_t seq = 0;
    std::uint64_t tick = 1;
    for (auto next = t0; Clock::now() - t0 < kWindow; next += kStep) {
      if (loaded) {
        link.commands.send(Cmd{Cmd::Input{{++seq}}});
        server.send_datagram(0, FakeProto::fragment(tick, 0, 2, half));
        server.send_datagram(0, FakeProto::fragment(tick, 1, 2, half));
        ++tick;
      }
      while (true) {  // drain events like a session client would
        auto r = link.events.try_receive();
        if (!std::holds_alternative<Event>(r)) break;
      }
      std::this_thread::sleep_until(next + kStep);
    }
    const double elapsed = static_cast<double>(std::chrono::duration_cast<Ns>(Clock::now() - t0).count());
    const double cpu = static_cast<double>(worker_cpu_ns() - cpu0);
    link.commands.send(Cmd{Cmd::Close{}});

    // Baseline: the same number of datagrams of the same sizes, sent by the workers on UDP.
    asio::ip::udp::socket sink(runtime().io()), out(runtime().io());
    sink.open(asio::ip::udp::v4());
    sink.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    out.open(asio::ip::udp::v4());
    const std::uint64_t b0 = worker_cpu_ns();
    const auto bt0 = Clock::now();
    const std::size_t per_step = loaded ? 3 : 0;
    const std::size_t steps = static_cast<std::size_t>(kWindow / kStep);
    std::promise<void> done;
    asio::post(runtime().executor(), [&] {
      std::array<std::uint8_t, 1'024> buf{};
      for (std::size_t i = 0; i < steps * per_step; ++i) {
        out.send_to(asio::buffer(buf.data(), i % 3 == 0 ? 40 : 1'011), sink.local_endpoint());
        sink.receive(asio::buffer(buf));
      }
      // At rest: one ping and one pong per second.
      for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(kWindow.count()); ++i) {
        out.send_to(asio::buffer(buf.data(), 9), sink.local_endpoint());
        sink.receive(asio::buffer(buf));
      }
      done.set_value();
    });
    done.get_future().get();
    const double base_cpu = static_cast<double>(worker_cpu_ns() - b0);
    (void)bt0;
    state.counters["core_fraction_pct"] = 100.0 * cpu / elapsed;
    state.counters["baseline_udp_pct"] = 100.0 * base_cpu / elapsed;
    state.counters["ratio"] = base_cpu > 0 ? cpu / base_cpu : 0.0;
  }
}
BENCHMARK(BM_ConnectionCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
