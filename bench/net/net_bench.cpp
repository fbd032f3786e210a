// The transport on loopback, with the server in a process of its own: time from start to the
// first server message beside a bare UDP round trip, and what the client's network threads
// spend on one connection at rest, under a 30 Hz load (an input up, a 2 KB snapshot in two
// fragments down, every step) and under a whole session's packet mix with voice on (30 small
// snapshots in and 30 inputs out a second, 50 voice frames each way, the clock pings): the
// share of a core, their wake-ups and the packets without payload they send (ACK-only and
// other control-only packets), read over windows of 10 s, repeated, beside the same traffic
// over bare UDP sockets driven by the same threads.
//
// The server process is forked before the client starts any thread and is driven through a
// socket pair, one command a line. VES_BENCH_REPEATS and VES_BENCH_WINDOW_S change the number
// of windows (5) and their length in seconds (10).

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "../spread.hpp"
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
constexpr auto kStep = std::chrono::microseconds(33'333);  // 30 Hz
constexpr std::size_t kFragment = 1'000;                  // two make a 2 KB snapshot
constexpr std::size_t kInputBytes = 40;                    // an Inputs datagram of four frames
constexpr std::size_t kPingBytes = 9;
constexpr std::size_t kPongBytes = 17;
// The session mix: a small snapshot in one fragment, Opus frames of 20 ms at 24 kbit/s.
constexpr std::size_t kMixSnapshot = 200;
constexpr auto kVoiceStep = std::chrono::milliseconds(20);
constexpr std::size_t kVoiceBytes = 60;

int env_or(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// ---- the control line between the two processes -------------------------------------------

class Line final {
 public:
  explicit Line(int fd) : fd_(fd) {}
  void send(const std::string& text) {
    const std::string line = text + "\n";
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // One line, or empty when the other side has gone.
  std::string receive() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_{};
};

// ---- the server process ---------------------------------------------------------------------

std::vector<Bytes> hello_answer(std::size_t, const Bytes& payload) {
  if (payload == Bytes{'h', 'i'}) return {{'w'}};
  return {};
}
std::vector<Bytes> auto_pong(std::size_t, const Bytes& d) {
  if (auto ms = FakeProto::ping_ms(d)) return {FakeProto::pong(*ms, 1)};
  return {};
}

// A sender of one step every `period` (30 Hz unless told), stopped by its destructor.
class Load final {
 public:
  explicit Load(std::function<void(std::uint64_t)> step, Ns period = kStep) : thread_([this, step, period] {
      auto next = Clock::now();
      for (std::uint64_t tick = 1; !stop_; ++tick) {
        step(tick);
        next += period;
        std::this_thread::sleep_until(next);
      }
    }) {}
  ~Load() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

[[noreturn]] void server_main(int fd) {
  Line line(fd);
  const auto cert = make_certificate();
  QuicTestServer server({cert, {kAlpn}}, hello_answer, auto_pong);
  // The bare UDP peer: answers a ping with a pong, and under load sends the same two
  // datagrams a step as the QUIC server, to whoever pinged last.
  asio::io_context io;
  asio::ip::udp::socket udp(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  asio::ip::udp::endpoint peer;
  std::mutex peer_mutex;
  std::array<std::uint8_t, 2'048> buf{};
  asio::ip::udp::endpoint from;
  std::function<void()> receive = [&] {
    udp.async_receive_from(asio::buffer(buf), from, [&](const std::error_code& ec, std::size_t n) {
      if (ec) return;
      {
        std::lock_guard lock(peer_mutex);
        peer = from;
      }
      if (n == kPingBytes) {
        std::error_code e;
        udp.send_to(asio::buffer(buf.data(), kPongBytes), from, 0, e);
      }
      receive();
    });
  };
  receive();
  auto guard = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });

  std::string pin;
  for (auto b : cert.pin) {
    static constexpr char kHex[] = "0123456789abcdef";
    pin += kHex[b >> 4];
    pin += kHex[b & 15];
  }
  line.send(std::to_string(server.endpoint().port()) + " " + std::to_string(udp.local_endpoint().port()) + " " + pin);

  const Bytes half(kFragment, 0x42);
  const Bytes small(kMixSnapshot, 0x42);
  const Bytes opus(kVoiceBytes, 0x42);
  const Bytes udp_datagram(FakeProto::fragment(0, 0, 2, half).size(), 0x42);  // a fragment's size
  const Bytes udp_small(FakeProto::fragment(0, 0, 1, small).size(), 0x42);
  const Bytes udp_voice(FakeProto::voice(7, 0, opus).size(), 0x42);
  auto to_udp_peer = [&](const Bytes& datagram, int times) {
    asio::ip::udp::endpoint to;
    {
      std::lock_guard lock(peer_mutex);
      to = peer;
    }
    std::error_code e;
    for (int i = 0; i < times; ++i) udp.send_to(asio::buffer(datagram), to, 0, e);
  };
  std::unique_ptr<Load> load, voice;
  for (;;) {
    const std::string cmd = line.receive();
    const std::size_t conn = server.connections() - 1;
    if (cmd == "quic") {
      load = std::make_unique<Load>([&server, &half, conn](std::uint64_t tick) {
        server.send_datagrams(conn, {FakeProto::fragment(tick, 0, 2, half), FakeProto::fragment(tick, 1, 2, half)});
      });
    } else if (cmd == "quic-mix") {
      load = std::make_unique<Load>([&server, &small, conn](std::uint64_t tick) {
        server.send_datagram(conn, FakeProto::fragment(tick, 0, 1, small));
      });
      voice = std::make_unique<Load>(
          [&server, &opus, conn](std::uint64_t seq) {
            server.send_datagram(conn, FakeProto::voice(7, static_cast<std::uint32_t>(seq), opus));
          },
          kVoiceStep);
    } else if (cmd == "udp") {
      load = std::make_unique<Load>([&](std::uint64_t) { to_udp_peer(udp_datagram, 2); });
    } else if (cmd == "udp-mix") {
      load = std::make_unique<Load>([&](std::uint64_t) { to_udp_peer(udp_small, 1); });
      voice = std::make_unique<Load>([&](std::uint64_t) { to_udp_peer(udp_voice, 1); }, kVoiceStep);
    } else if (cmd == "stop") {
      load.reset();
      voice.reset();
    } else {
      break;  // "quit", or the client has gone
    }
    line.send("ok");
  }
  load.reset();
  voice.reset();
  guard.reset();
  io.stop();
  io_thread.join();
  std::_Exit(0);
}

// ---- the client process ----------------------------------------------------------------------

struct ServerProcess {
  pid_t pid = -1;
  std::unique_ptr<Line> line{};
  asio::ip::udp::endpoint quic{};
  asio::ip::udp::endpoint udp{};
  Pin pin{};

  void command(const std::string& c) {
    line->send(c);
    line->receive();
  }
};
ServerProcess* g_server = nullptr;

// What the scheduler reports of this process's threads named like the runtime's: CPU time in
// nanoseconds, and how often they went to sleep and were woken again (voluntary switches).
struct WorkerUse {
  std::uint64_t cpu_ns = 0;
  std::uint64_t wakeups = 0;
};
WorkerUse worker_use() {
  WorkerUse total;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return total;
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
    total.cpu_ns += on_cpu;
    std::ifstream status(base + "/status");
    for (std::string l; std::getline(status, l);) {
      if (l.starts_with("voluntary_ctxt_switches:")) total.wakeups += std::strtoull(l.c_str() + 24, nullptr, 10);
    }
  }
  closedir(dir);
  return total;
}

using ves::bench::Spread;
using ves::bench::spread;

void put(benchmark::State& state, const std::string& name, const Spread& s) {
  state.counters[name + "_median"] = s.median;
  state.counters[name + "_min"] = s.min;
  state.counters[name + "_max"] = s.max;
}

std::optional<SessionLink<FakeProto>> open_session() {
  auto rx = spawn_session<FakeProto>(runtime(), g_server->quic, g_server->pin, kAlpn, FakeProto::ClientMsg{{'h', 'i'}},
                                     30);
  auto outcome = poll_one(rx);
  if (!outcome || !*outcome) {
    std::fprintf(stderr, "connect: %s\n", outcome ? outcome->error().c_str() : "no outcome");
    return std::nullopt;
  }
  return std::move(**outcome);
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

// From the start of a connection to its first server message, beside a bare UDP round trip
// from the same thread to the same process.
void BM_StartToFirstMessage(benchmark::State& state) {
  ensure_crypto_provider();
  const int runs = 20;
  std::vector<double> quic_ms, udp_ms;
  asio::io_context io;
  asio::ip::udp::socket udp(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      const auto t0 = Clock::now();
      auto rx = spawn_session<FakeProto>(runtime(), g_server->quic, g_server->pin, kAlpn,
                                         FakeProto::ClientMsg{{'h', 'i'}}, 30);
      auto outcome = poll_one(rx);
      if (!outcome || !*outcome || !wait_message((*outcome)->events)) {
        state.SkipWithError("no first message");
        return;
      }
      quic_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      std::array<std::uint8_t, 64> buf{};
      asio::ip::udp::endpoint from;
      const auto t1 = Clock::now();
      udp.send_to(asio::buffer(buf.data(), kPingBytes), g_server->udp);
      udp.receive_from(asio::buffer(buf), from);
      udp_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
    }
  }
  const auto q = spread(quic_ms), u = spread(udp_ms);
  std::printf("start to first message: median %.2f ms (%.2f-%.2f) over %zu starts; bare UDP round trip %.3f ms "
              "(%.3f-%.3f); ratio %.0f\n",
              q.median, q.min, q.max, quic_ms.size(), u.median, u.min, u.max, q.median / u.median);
  put(state, "first_message_ms", q);
  put(state, "baseline_udp_rtt_ms", u);
  state.counters["ratio"] = q.median / u.median;
}
BENCHMARK(BM_StartToFirstMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

// Plays the client's part of the traffic over bare UDP on worker 0: a 40-byte datagram a
// step under load, a 9-byte ping a second, every datagram received.
class UdpClient final {
 public:
  explicit UdpClient(asio::ip::udp::endpoint server)
      : server_(server), socket_(runtime().io(0), {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    asio::post(socket_.get_executor(), [this] { receive(); });
  }
  ~UdpClient() {
    std::promise<void> done;
    asio::post(socket_.get_executor(), [&] {
      std::error_code ec;
      socket_.close(ec);
      done.set_value();
    });
    done.get_future().wait();
    // The cancelled receive may still be queued on the worker: let it run out first.
    std::promise<void> drained;
    asio::post(socket_.get_executor(), [&] { drained.set_value(); });
    drained.get_future().wait();
  }
  void send(std::size_t bytes) {
    asio::post(socket_.get_executor(), [this, bytes] {
      std::error_code ec;
      socket_.send_to(asio::buffer(out_.data(), bytes), server_, 0, ec);
    });
  }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(in_), from_, [this](const std::error_code& ec, std::size_t) {
      if (!ec) receive();
    });
  }
  asio::ip::udp::endpoint server_;
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint from_{};
  std::array<std::uint8_t, 2'048> in_{};
  std::array<std::uint8_t, 128> out_{};
};

// What one window gave: the share of a core the runtime's threads used (percent), their
// wake-ups and the packets without payload the transport sent, each a second.
struct Window {
  double core_pct = 0;
  double wakeups = 0;
  double control_only = 0;
};

// Runs the client loop for one window: `input` every 30 Hz step, `voice` every 20 ms, `ping`
// every second (each may do nothing).
template <class Input, class Voice, class Ping>
Window measure_window(std::chrono::seconds window, Input input, Voice voice, Ping ping) {
  const WorkerUse use0 = worker_use();
  const PacketCounts packets0 = packet_counts();
  const auto t0 = Clock::now();
  auto next_input = t0, next_voice = t0, next_ping = t0;
  while (Clock::now() - t0 < window) {
    const auto now = Clock::now();
    if (now >= next_input) {
      input();
      next_input += kStep;
    }
    if (now >= next_voice) {
      voice();
      next_voice += kVoiceStep;
    }
    if (now >= next_ping) {
      ping();
      next_ping += std::chrono::seconds(1);
    }
    std::this_thread::sleep_until(std::min({next_input, next_voice, next_ping}));
  }
  const double elapsed = static_cast<double>(std::chrono::duration_cast<Ns>(Clock::now() - t0).count());
  const WorkerUse use1 = worker_use();
  const PacketCounts packets1 = packet_counts();
  return {100.0 * static_cast<double>(use1.cpu_ns - use0.cpu_ns) / elapsed,
          1e9 * static_cast<double>(use1.wakeups - use0.wakeups) / elapsed,
          1e9 * static_cast<double>(packets1.control_only - packets0.control_only) / elapsed};
}

enum class Traffic { AtRest = 0, Snapshots2K = 1, SessionMix = 2 };

// One connection at rest (arg 0), under the 30 Hz load of 2 KB snapshots (arg 1) or under the
// session's packet mix with voice on (arg 2): the network threads' share of one core, their
// wake-ups a second and the packets without payload sent a second, beside bare UDP.
void BM_ConnectionCpu(benchmark::State& state) {
  const auto traffic = static_cast<Traffic>(state.range(0));
  const bool loaded = traffic != Traffic::AtRest;
  const bool mix = traffic == Traffic::SessionMix;
  const int repeats = env_or("VES_BENCH_REPEATS", 5);
  const auto window = std::chrono::seconds(env_or("VES_BENCH_WINDOW_S", 10));
  ensure_crypto_provider();
  std::vector<Window> quic, udp;
  const Bytes opus(kVoiceBytes, 0x42);
  for (auto _ : state) {
    for (int r = 0; r < repeats; ++r) {
      auto link = open_session();
      if (!link || !wait_message(link->events)) {
        state.SkipWithError("no connection");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the handshake's aftermath
      if (loaded) g_server->command(mix ? "quic-mix" : "quic");
      std::uint32_t seq = 0, voice_seq = 0;
      quic.push_back(measure_window(
          window,
          [&] {
            if (loaded) link->commands.send(Cmd{Cmd::Input{{++seq}}});
            for (;;) {  // drained as a session client would
              auto e = link->events.try_receive();
              if (!std::holds_alternative<Event>(e)) break;
            }
          },
          [&] {
            if (mix) link->commands.send(Cmd{Cmd::Voice{++voice_seq, opus}});
          },
          [] {}));  // the driver pings by itself
      if (loaded) g_server->command("stop");
      link->commands.send(Cmd{Cmd::Close{}});
      take_until<Event>(link->events, [](const Event& e) { return std::holds_alternative<Event::Closed>(e.value); });

      UdpClient client(g_server->udp);
      client.send(kPingBytes);  // tells the server where to send
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (loaded) g_server->command(mix ? "udp-mix" : "udp");
      udp.push_back(measure_window(
          window, [&] { if (loaded) client.send(kInputBytes); },
          [&] { if (mix) client.send(FakeProto::voice(7, 0, opus).size()); },
          [&] { client.send(kPingBytes); }));
      if (loaded) g_server->command("stop");
    }
  }
  auto field = [](const std::vector<Window>& w, double Window::* f) {
    std::vector<double> v;
    for (const auto& x : w) v.push_back(x.*f);
    return spread(v);
  };
  const char* name = traffic == Traffic::AtRest        ? "at rest"
                     : traffic == Traffic::Snapshots2K ? "30 Hz, 2 KB snapshots"
                                                       : "session mix, voice on";
  const auto q = field(quic, &Window::core_pct), u = field(udp, &Window::core_pct);
  const auto qw = field(quic, &Window::wakeups), uw = field(udp, &Window::wakeups);
  const auto qa = field(quic, &Window::control_only);
  std::printf("%s: network threads %.3f%% of a core, median of %zu windows of %lld s (%.3f-%.3f); bare UDP %.3f%% "
              "(%.3f-%.3f); ratio %.2f\n",
              name, q.median, quic.size(), static_cast<long long>(window.count()), q.min, q.max, u.median, u.min,
              u.max, u.median > 0 ? q.median / u.median : 0.0);
  std::printf("%s: wake-ups %.1f/s (%.1f-%.1f); bare UDP %.1f/s (%.1f-%.1f); ratio %.2f\n", name, qw.median, qw.min,
              qw.max, uw.median, uw.min, uw.max, uw.median > 0 ? qw.median / uw.median : 0.0);
  std::printf("%s: packets without payload sent %.1f/s (%.1f-%.1f); bare UDP 0/s\n", name, qa.median, qa.min, qa.max);
  put(state, "core_pct", q);
  put(state, "baseline_udp_pct", u);
  put(state, "wakeups_per_s", qw);
  put(state, "baseline_udp_wakeups_per_s", uw);
  put(state, "control_only_per_s", qa);
  state.counters["ratio"] = u.median > 0 ? q.median / u.median : 0.0;
  state.counters["windows"] = static_cast<double>(quic.size());
}
BENCHMARK(BM_ConnectionCpu)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // The server process is made before this one starts any thread.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::close(fds[0]);
    server_main(fds[1]);
  }
  ::close(fds[1]);
  ServerProcess server;
  server.pid = pid;
  server.line = std::make_unique<Line>(fds[0]);
  std::istringstream hello(server.line->receive());
  unsigned quic_port = 0, udp_port = 0;
  std::string pin_hex;
  hello >> quic_port >> udp_port >> pin_hex;
  const auto pin = parse_pin(pin_hex);
  if (quic_port == 0 || !pin) {
    std::fprintf(stderr, "the server process did not start\n");
    return 1;
  }
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  server.quic = {loopback, static_cast<unsigned short>(quic_port)};
  server.udp = {loopback, static_cast<unsigned short>(udp_port)};
  server.pin = *pin;
  g_server = &server;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  server.line->send("quit");
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}
