#pragma once
// The per-connection tasks: session_task opens the connection and reports the outcome once;
// driver_task then owns it, serving four sources (datagrams, the reader queue, the command
// queue, a one-second ping tick) from a random start each turn, until an ending, which it
// reports as the last event.
//
// Besides what framing.hpp asks of the protocol description `P`, the tasks use:
//   P::InputFrame, P::AppliedSnapshot, P::Assembly (snapshot assembler with its history)
//   static Bytes P::encode_ping(uint64_t client_ms)
//   static Bytes P::encode_inputs(uint64_t ack_tick, std::span<const P::InputFrame> newest_first)
//   static Bytes P::encode_voice(uint32_t seq, std::span<const uint8_t> payload)
//   static uint64_t P::last_applied(const P::Assembly&)
//   static DatagramEvent<P> P::on_datagram(P::Assembly&, std::span<const uint8_t>)
//   static std::optional<uint32_t> P::announced_tick_rate(const P::ServerMsg&)
//     (the rate a welcome announces: the clock runs at the driver's start rate until then)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include "net/asio.hpp"
#include "net/clock_sync.hpp"
#include "net/error.hpp"
#include "net/framing.hpp"
#include "net/pin.hpp"
#include "net/queue.hpp"
#include "net/quic.hpp"
#include "net/runtime.hpp"

namespace ves::net {

// Closing reasons of a running connection.
inline constexpr std::string_view kReasonClientClosed = "client kapattı";
inline constexpr std::string_view kReasonServerEndedStream = "sunucu kanalı kapattı";
inline constexpr std::string_view kReasonConnectionClosed = "bağlantı kapandı";
// Application close sent by the close path (14 ASCII bytes).
inline constexpr std::string_view kCloseReason = "client ayrildi";
// Period of the clock pings.
inline constexpr std::chrono::milliseconds kPingPeriod{1'000};
// Inputs repeated in every Inputs datagram, so that lost datagrams are covered by the next.
inline constexpr std::size_t kRecentInputs = 4;
// A ping due within this leaves with the input being sent, rather than from a wake-up of its
// own a moment later: one input interval (30 Hz) with room for frame jitter.
inline constexpr std::chrono::milliseconds kPingWithInput{40};

// What one received datagram gives the driver, once decoded and, for a snapshot fragment,
// pushed into the assembler.
template <class P>
struct DatagramEvent final {
  struct Nothing {};
  struct Pong {
    std::uint64_t client_ms = 0;
    std::uint64_t server_tick = 0;
  };
  struct Voice {
    std::uint32_t net_id = 0;
    std::uint32_t seq = 0;
    Bytes payload{};
  };
  std::variant<Nothing, std::unique_ptr<typename P::AppliedSnapshot>, Pong, Voice> value{};
};

template <class P>
struct ClientCommand final {
  struct Input {
    typename P::InputFrame frame{};
  };
  struct Send {
    typename P::ClientMsg message{};
  };
  struct Voice {
    std::uint32_t seq = 0;
    Bytes payload{};
  };
  struct Close {};
  std::variant<Input, Send, Voice, Close> value{};
};

template <class P>
struct NetEvent final {
  struct Message {
    typename P::ServerMsg message{};
  };
  struct Snapshot {
    std::unique_ptr<typename P::AppliedSnapshot> snapshot{};
  };
  struct Clock {
    double rtt_ms = 0.0;
    double server_tick = 0.0;
  };
  struct VoicePacket {
    std::uint32_t net_id = 0;
    std::uint32_t seq = 0;
    Bytes payload{};
  };
  struct Closed {
    std::string reason{};
  };
  std::variant<Message, Snapshot, Clock, VoicePacket, Closed> value{};
};

template <class P>
struct SessionLink final {
  Receiver<NetEvent<P>> events{};
  Sender<ClientCommand<P>> commands{};
};

// The connect outcome: the link, or the display text of the error that stopped the attempt.
template <class P>
using ConnectOutcome = std::expected<SessionLink<P>, std::string>;

// Which of the driver's four sources a turn serves: the first ready one in the cyclic order
// 0, 1, 2, 3 from a start drawn anew every turn, so that no busy source (a datagram flood, a
// chatty reader) can starve the others.
class SourcePick final {
 public:
  static constexpr int kSources = 4;
  explicit SourcePick(std::uint32_t seed) : rng_(seed) {}
  // The source to serve, or -1 when none is ready.
  int next(const bool (&ready)[kSources]) {
    const int first = start_(rng_);
    for (int k = 0; k < kSources; ++k) {
      const int s = (first + k) % kSources;
      if (ready[s]) return s;
    }
    return -1;
  }

 private:
  std::minstd_rand rng_;
  std::uniform_int_distribution<int> start_{0, kSources - 1};
};

namespace detail {

// A wake function for queue senders on other threads: one handler on the strand resumes the
// waiter. While one is on its way, further sends add nothing: the waiter looks at the queue
// after it has been resumed, and a send after the handler has begun posts a new one.
inline std::function<void()> strand_wake(const Strand& strand, const std::shared_ptr<Signal>& signal) {
  auto pending = std::make_shared<std::atomic<bool>>(false);
  return [strand, w = std::weak_ptr<Signal>(signal), pending] {
    if (pending->exchange(true, std::memory_order_acq_rel)) return;
    asio::post(strand, [w, pending] {
      // A read-modify-write, so that it synchronises with every send that found it pending.
      pending->exchange(false, std::memory_order_acq_rel);
      if (auto s = w.lock()) s->resume_here();
    });
  };
}

inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace detail

template <class P>
asio::awaitable<void> driver_task(Endpoint endpoint, std::shared_ptr<Connection> conn, SendStream stream,
                                  Receiver<ClientCommand<P>> commands,
                                  Receiver<ReaderItem<typename P::ServerMsg>> reader, Sender<NetEvent<P>> events,
                                  std::uint32_t tick_rate) {
  using Event = NetEvent<P>;
  using Command = ClientCommand<P>;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  typename P::Assembly assembly{};
  ClockSync clock(tick_rate);
  std::deque<typename P::InputFrame> recent;
  auto next_ping = start;  // first tick due at once
  // Seeded without std::random_device, which may throw; only fairness depends on it.
  SourcePick pick(static_cast<std::uint32_t>(start.time_since_epoch().count() ^
                                             reinterpret_cast<std::uintptr_t>(conn.get())));

  auto wake = std::make_shared<Signal>(conn->strand());
  commands.set_wake(detail::strand_wake(conn->strand(), wake));
  reader.set_wake(detail::strand_wake(conn->strand(), wake));
  conn->set_event_wake([w = std::weak_ptr<Signal>(wake)] {
    if (auto s = w.lock()) s->notify();
  });
  // The ping tick comes from the connection's own timer, so the connection keeps one timer
  // and waiting for the other sources needs none.
  conn->set_wake_at(next_ping);
  bool queued = false;  // datagrams queued and not yet handed to packets
  auto queue = [&](Bytes datagram) {
    conn->queue_datagram(std::move(datagram));
    queued = true;
  };
  auto send_queued = [&] {
    if (queued) conn->send_queued();
    queued = false;
  };
  auto send_ping = [&] {
    queue(P::encode_ping(detail::elapsed_ms(start)));
    // Missed ticks are skipped, not caught up: one ping per period at most.
    next_ping += kPingPeriod;
    if (next_ping <= Clock::now()) next_ping = Clock::now() + kPingPeriod;
    conn->set_wake_at(next_ping);
  };

  // Hands one received datagram on: a snapshot, a clock sample or a voice packet.
  auto serve_datagram = [&](const Bytes& d) {
    auto ev = P::on_datagram(assembly, d);
    using DE = DatagramEvent<P>;
    if (auto* snap = std::get_if<std::unique_ptr<typename P::AppliedSnapshot>>(&ev.value)) {
      events.send(Event{typename Event::Snapshot{std::move(*snap)}});
    } else if (auto* pong = std::get_if<typename DE::Pong>(&ev.value)) {
      const std::uint64_t t = detail::elapsed_ms(start);
      clock.record_pong(t, pong->client_ms, pong->server_tick);
      events.send(Event{typename Event::Clock{clock.rtt(), clock.server_time(t)}});
    } else if (auto* voice = std::get_if<typename DE::Voice>(&ev.value)) {
      events.send(Event{typename Event::VoicePacket{voice->net_id, voice->seq, std::move(voice->payload)}});
    }
  };

  std::string reason;
  bool close_path = false;
  try {
    while (reason.empty()) {
      // Once the connection has closed nothing can be sent any more, but everything it
      // received is still handed on: the datagrams already in, and the stream up to the
      // reader's end, whose item then gives the reason (with the server's code and reason
      // when it closed). Ending on the closed connection itself would drop a server's last
      // messages, which it typically sends in the same burst as its close.
      const bool gone = conn->closed();
      const bool ready[4] = {conn->has_datagram(), reader.ready(), !gone && commands.ready(),
                             !gone && Clock::now() >= next_ping};
      const int source = pick.next(ready);
      if (source < 0) {
        send_queued();
        co_await wake->wait();
        continue;
      }
      switch (source) {
        case 0: {
          if (auto d = conn->take_datagram()) serve_datagram(*d);
          break;
        }
        case 1: {
          auto item = reader.try_receive();
          if (auto* it = std::get_if<ReaderItem<typename P::ServerMsg>>(&item)) {
            if (auto* msg = std::get_if<typename P::ServerMsg>(it)) {
              if (auto rate = P::announced_tick_rate(*msg)) clock.set_rate(*rate);
              events.send(Event{typename Event::Message{std::move(*msg)}});
            } else if (auto* err = std::get_if<NetError>(it)) {
              reason = text(*err);
            } else {
              reason = kReasonServerEndedStream;
            }
          } else if (std::holds_alternative<QueueEnded>(item)) {
            reason = kReasonServerEndedStream;
          }
          break;
        }
        case 2: {
          auto item = commands.try_receive();
          if (std::holds_alternative<QueueEmpty>(item)) break;
          if (std::holds_alternative<QueueEnded>(item)) {
            close_path = true;
            break;
          }
          auto& cmd = std::get<Command>(item);
          if (auto* in = std::get_if<typename Command::Input>(&cmd.value)) {
            if (recent.size() == kRecentInputs) recent.pop_back();
            recent.push_front(std::move(in->frame));
            std::vector<typename P::InputFrame> list(recent.begin(), recent.end());
            queue(P::encode_inputs(P::last_applied(assembly), list));
            if (next_ping - Clock::now() <= kPingWithInput) send_ping();
          } else if (auto* send = std::get_if<typename Command::Send>(&cmd.value)) {
            send_queued();
            auto w = co_await write_frame<P>(stream, send->message);
            // A write cut off by the connection's close leaves the reason to the reader.
            if (!w && !conn->closed()) reason = text(w.error());
          } else if (auto* voice = std::get_if<typename Command::Voice>(&cmd.value)) {
            queue(P::encode_voice(voice->seq, voice->payload));
          } else {
            close_path = true;
          }
          break;
        }
        case 3: {
          send_ping();
          break;
        }
      }
      // Datagrams queued by this turn leave now, unless more commands wait: those queued
      // together (an input and a voice packet of one frame, a ping with an input) then share
      // packets. Sending never waits either way.
      if (source != 2 || !commands.ready()) send_queued();
      if (close_path) {
        send_queued();
        // Finish the stream, give the server a short while to acknowledge what is in flight
        // (the last frame may be a Leave), then close.
        stream.finish();
        co_await conn->wait_stream_acked(kCloseAckBound);
        conn->close(0, kCloseReason);
        reason = kReasonClientClosed;
      } else if (!reason.empty() && conn->closed()) {
        // Nothing more can arrive: what did arrive comes before the end.
        while (auto d = conn->take_datagram()) serve_datagram(*d);
      }
    }
  } catch (...) {
    if (reason.empty()) reason = kReasonConnectionClosed;
  }
  conn->set_wake_at(Clock::time_point::max());
  events.send(Event{typename Event::Closed{reason}});
  // Every other ending lets go of the connection the way a QUIC stack drops one.
  conn->set_event_wake({});
  conn->release();
  commands.reset();
  reader.reset();
  events.reset();
  if (endpoint.socket) {
    std::error_code ec;
    endpoint.socket->close(ec);
  }
}

// Opens the connection with `settings` (tests shorten the idle timeout) and reports once.
// Everything of the connection then runs on `strand`, which must be the strand this task was
// started on.
template <class P>
asio::awaitable<void> session_task_with(Strand strand, asio::ip::udp::endpoint server, Pin pin, std::string alpn,
                                        typename P::ClientMsg hello, std::uint32_t tick_rate,
                                        OneShotSender<ConnectOutcome<P>> outcome, TransportSettings settings) {
  // A session client that lets go of the outcome (dropped, or replaced by a new start) ends
  // the attempt at once: the connection being made is closed, and the Hello, which carries
  // the ticket, never goes to a server that answers late.
  struct Attempt {
    bool abandoned = false;
    std::weak_ptr<Connection> conn{};
  };
  auto attempt = std::make_shared<Attempt>();
  outcome.on_receiver_gone([strand, w = std::weak_ptr<Attempt>(attempt)] {
    asio::post(strand, [w] {
      auto a = w.lock();
      if (!a) return;
      a->abandoned = true;
      if (auto c = a->conn.lock()) c->release();
    });
  });
  try {
    auto endpoint = client_endpoint(strand, server);
    if (!endpoint) {
      outcome.send(std::unexpected(text(endpoint.error())));
      co_return;
    }
    auto conn = co_await connect_with(strand, *endpoint, server, pin, std::move(alpn), settings,
                                      [&](const std::shared_ptr<Connection>& c) {
                                        attempt->conn = c;
                                        if (attempt->abandoned) c->release();
                                      });
    if (!conn) {
      endpoint->socket->close();
      outcome.send(std::unexpected(text(conn.error())));
      co_return;
    }
    auto c = *conn;
    if (attempt->abandoned) {
      c->release();
      endpoint->socket->close();
      co_return;
    }
    if (auto opened = c->open_stream(); !opened) {
      c->release();
      endpoint->socket->close();
      outcome.send(std::unexpected(text(NetError::connection_lost(opened.error().detail))));
      co_return;
    }
    SendStream send(c);
    if (auto w = co_await write_frame<P>(send, hello); !w) {
      c->release();
      endpoint->socket->close();
      outcome.send(std::unexpected(text(w.error())));
      co_return;
    }
    auto [event_tx, event_rx] = make_queue<NetEvent<P>>();
    auto [command_tx, command_rx] = make_queue<ClientCommand<P>>();
    auto [reader_tx, reader_rx] = make_queue<ReaderItem<typename P::ServerMsg>>();
    asio::co_spawn(strand, reader_task<P>(RecvStream(c), std::move(reader_tx)), asio::detached);
    asio::co_spawn(strand,
                   driver_task<P>(std::move(*endpoint), c, std::move(send), std::move(command_rx),
                                  std::move(reader_rx), std::move(event_tx), tick_rate),
                   asio::detached);
    // A receiver that is gone drops the link here, which ends the command queue: the driver
    // then takes the close path.
    outcome.send(SessionLink<P>{std::move(event_rx), std::move(command_tx)});
  } catch (...) {
    outcome.send(std::unexpected(std::string(kReasonConnectionClosed)));
  }
}

// Must be started on a strand of the runtime (spawn_session does that).
template <class P>
asio::awaitable<void> session_task(asio::ip::udp::endpoint server, Pin pin, std::string alpn,
                                   typename P::ClientMsg hello, std::uint32_t tick_rate,
                                   OneShotSender<ConnectOutcome<P>> outcome) {
  const auto ex = co_await asio::this_coro::executor;
  const Strand* strand = ex.template target<Strand>();
  if (strand == nullptr) {
    outcome.send(std::unexpected(std::string(kReasonConnectionClosed)));
    co_return;
  }
  co_await session_task_with<P>(*strand, std::move(server), pin, std::move(alpn), std::move(hello), tick_rate,
                                std::move(outcome), TransportSettings{});
}

// Starts a session_task, detached, on a new strand of the runtime; gives the outcome's
// receiving end.
template <class P>
OneShotReceiver<ConnectOutcome<P>> spawn_session(Runtime& rt, asio::ip::udp::endpoint server, Pin pin,
                                                 std::string alpn, typename P::ClientMsg hello,
                                                 std::uint32_t tick_rate, TransportSettings settings = {}) {
  auto [tx, rx] = make_one_shot<ConnectOutcome<P>>();
  auto strand = rt.make_strand();
  asio::co_spawn(strand,
                 session_task_with<P>(strand, std::move(server), pin, std::move(alpn), std::move(hello), tick_rate,
                                      std::move(tx), settings),
                 asio::detached);
  return std::move(rx);
}

}  // namespace ves::net
