// The connection tasks end to end on loopback, with the stand-in protocol: what goes out
// (the Hello first, pings, input windows, the close sequence), what comes in (messages,
// clock samples, snapshots, voice), and every ending with its reason, reported exactly once
// and last.

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "support/fake_protocol.hpp"
#include "support/poll.hpp"
#include "net/session.hpp"
#include "support/certs.hpp"
#include "support/quic_server.hpp"
#include "support/steady_traffic.hpp"

namespace ves::testing {
namespace {

using namespace ves::net;
using Link = SessionLink<FakeProto>;
using Event = NetEvent<FakeProto>;
using Cmd = ClientCommand<FakeProto>;

constexpr const char* kAlpn = "veskaran-session/1";
const Bytes kHello{'h', 'e', 'l', 'l', 'o'};
constexpr std::uint32_t kTickRate = 20;

// Answers every Ping with a Pong carrying server tick 1000.
std::vector<Bytes> auto_pong(std::size_t, const Bytes& d) {
  if (auto ms = FakeProto::ping_ms(d)) return {FakeProto::pong(*ms, 1000)};
  return {};
}

bool is_closed(const Event& e) { return std::holds_alternative<Event::Closed>(e.value); }

// Drains to the end of the queue; checks that exactly one Closed came, last, and gives its reason.
std::string closing_reason(Receiver<Event>& rx, std::vector<Event>* before = nullptr) {
  auto events = take_until<Event>(rx, is_closed);
  int closed = 0;
  for (auto& e : events) closed += is_closed(e);
  EXPECT_EQ(closed, 1);
  if (events.empty() || !is_closed(events.back())) return "<no closed event>";
  // Nothing follows the closed event: the queue ends.
  const auto deadline = Clock::now() + kWaitBound;
  bool ended = false;
  for (;;) {
    auto r = rx.try_receive();
    if (std::holds_alternative<QueueEnded>(r)) {
      ended = true;
      break;
    }
    EXPECT_FALSE(std::holds_alternative<Event>(r)) << "event after the closed event";
    if (std::holds_alternative<Event>(r) || Clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The driver lets go of its sending end, so nothing can follow the closed event.
  EXPECT_TRUE(ended) << "the event queue stayed open after the closed event";
  std::string reason = std::get<Event::Closed>(events.back().value).reason;
  if (before) *before = std::move(events);
  return reason;
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override { ensure_crypto_provider(); }

  void start_server(QuicTestServer::FrameHook frames = {}, QuicTestServer::DatagramHook datagrams = auto_pong,
                    std::chrono::milliseconds idle = kIdleTimeout) {
    ServerOptions opts{cert_, {kAlpn}};
    opts.idle_timeout = idle;
    server_ = std::make_unique<QuicTestServer>(opts, std::move(frames), std::move(datagrams));
  }

  OneShotReceiver<ConnectOutcome<FakeProto>> spawn(TransportSettings settings = {}, Bytes hello = kHello,
                                                  Pin pin = {}) {
    if (pin == Pin{}) pin = cert_.pin;
    return spawn_session<FakeProto>(runtime(), server_->endpoint(), pin, kAlpn, FakeProto::ClientMsg{hello},
                                    kTickRate, settings);
  }

  Link connect(TransportSettings settings = {}) {
    auto rx = spawn(settings);
    auto outcome = poll_one(rx);
    if (!outcome) throw std::runtime_error("no outcome");
    if (!*outcome) throw std::runtime_error(outcome->error());
    return std::move(**outcome);
  }

  // The server saw the client's clean close: FIN, then CONNECTION_CLOSE(0, "client ayrildi").
  void expect_client_close() {
    ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return r.peer_close.has_value(); }));
    const auto rec = server_->record(0);
    EXPECT_TRUE(rec.fin_before_close);
    EXPECT_TRUE(rec.peer_close->application);
    EXPECT_EQ(rec.peer_close->code, 0u);
    EXPECT_EQ(rec.peer_close->reason, "client ayrildi");
  }

  // The server was told at once that the client let go: CONNECTION_CLOSE(0, "").
  void expect_release() {
    ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return r.peer_close.has_value(); }));
    const auto rec = server_->record(0);
    EXPECT_TRUE(rec.peer_close->application);
    EXPECT_EQ(rec.peer_close->code, 0u);
    EXPECT_EQ(rec.peer_close->reason, "");
  }

  // Answers the client's first ping by hand, `delay` after it reached the server (the round
  // trip being measured), with `tick`; gives the clock event that follows.
  std::optional<Event::Clock> answer_first_ping(Link& link, std::chrono::milliseconds delay, std::uint64_t tick) {
    std::optional<std::uint64_t> ms;
    server_->wait_for(0, [&](const ServerRecord& r) {
      for (auto& d : r.datagrams) {
        if ((ms = FakeProto::ping_ms(d.bytes))) return true;
      }
      return false;
    });
    if (!ms) return std::nullopt;
    std::this_thread::sleep_for(delay);
    server_->send_datagram(0, FakeProto::pong(*ms, tick));
    auto events = take_until<Event>(link.events, [](const Event& e) { return std::holds_alternative<Event::Clock>(e.value); });
    if (events.empty() || !std::holds_alternative<Event::Clock>(events.back().value)) return std::nullopt;
    return std::get<Event::Clock>(events.back().value);
  }

  TestCertificate cert_ = make_certificate();
  std::unique_ptr<QuicTestServer> server_;
};

// Each turn starts at a source drawn anew, so no source that is always ready (a datagram
// flood) keeps the others (inputs, the close) from being served.
TEST(DriverSources, EveryReadySourceGetsItsShareOfTurns) {
  struct Case {
    const char* name;
    bool ready[4];
    std::array<double, 4> share;
  };
  const Case cases[] = {
      {"all", {true, true, true, true}, {0.25, 0.25, 0.25, 0.25}},
      {"flood and commands", {true, false, true, false}, {0.5, 0, 0.5, 0}},
      // A start at 1 or 2 finds 2 first: the cyclic order, not only the start, decides.
      {"flood and ping", {true, false, false, true}, {0.25, 0, 0, 0.75}},
      {"one", {false, false, true, false}, {0, 0, 1, 0}},
  };
  constexpr int kTurns = 8'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourcePick pick(12345);
    std::array<int, 4> served{};
    for (int i = 0; i < kTurns; ++i) ++served[static_cast<std::size_t>(pick.next(c.ready))];
    for (std::size_t s = 0; s < 4; ++s) EXPECT_NEAR(served[s] / double(kTurns), c.share[s], 0.03) << s;
  }
  SourcePick pick(1);
  const bool none[4] = {};
  EXPECT_EQ(pick.next(none), -1);
}

TEST_F(Session, HelloIsTheFirstFrameAndPingsBringClockEvents) {
  start_server();
  auto link = connect();
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return !r.frames.empty(); }));
  EXPECT_EQ(server_->record(0).frames[0].bytes, kHello);
  // Two clock events: the first ping goes out at once, the second a period later.
  auto events = take_until<Event>(link.events, [n = 0](const Event& e) mutable {
    return std::holds_alternative<Event::Clock>(e.value) && ++n == 2;
  });
  ASSERT_FALSE(events.empty());
  const auto& clk = std::get<Event::Clock>(events.back().value);
  EXPECT_GE(clk.rtt_ms, 0.0);
  EXPECT_GE(clk.server_tick, 1000.0);
  const auto rec = server_->record(0);
  std::vector<std::pair<Clock::time_point, std::uint64_t>> pings;
  for (auto& d : rec.datagrams) {
    if (auto ms = FakeProto::ping_ms(d.bytes)) pings.emplace_back(d.at, *ms);
  }
  ASSERT_GE(pings.size(), 2u);
  EXPECT_LT(pings[0].second, 500u);  // first ping right after the start
  EXPECT_GE(pings[1].second - pings[0].second, 900u);
  link.commands.send(Cmd{Cmd::Close{}});
  EXPECT_EQ(closing_reason(link.events), "client kapattı");
}

TEST_F(Session, InputsCarryTheFourNewestAndTheLastAppliedTick) {
  start_server();
  auto link = connect();
  for (std::uint32_t seq = 1; seq <= 5; ++seq) link.commands.send(Cmd{Cmd::Input{{seq}}});
  using Window = std::pair<std::uint64_t, std::vector<std::uint32_t>>;
  auto windows = [&] {
    std::vector<Window> out;
    for (auto& d : server_->record(0).datagrams) {
      if (auto w = FakeProto::inputs(d.bytes)) out.push_back(*w);
    }
    return out;
  };
  const auto deadline = Clock::now() + kWaitBound;
  while (windows().size() < 5 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::vector<Window> expected = {
      {0, {1}}, {0, {2, 1}}, {0, {3, 2, 1}}, {0, {4, 3, 2, 1}}, {0, {5, 4, 3, 2}}};
  EXPECT_EQ(windows(), expected);

  // Fragments of tick 120 out of order become one snapshot; the next Inputs acknowledges it.
  server_->send_datagram(0, FakeProto::fragment(120, 2, 3, {'c'}));
  server_->send_datagram(0, FakeProto::fragment(120, 0, 3, {'a'}));
  server_->send_datagram(0, FakeProto::fragment(120, 1, 3, {'b'}));
  auto events = take_until<Event>(link.events, [](const Event& e) { return std::holds_alternative<Event::Snapshot>(e.value); });
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<Event::Snapshot>(events.back().value));
  const auto& snap = *std::get<Event::Snapshot>(events.back().value).snapshot;
  EXPECT_EQ(snap.tick, 120u);
  EXPECT_EQ(snap.joined, (Bytes{'a', 'b', 'c'}));
  int snapshots = 0;
  for (auto& e : events) snapshots += std::holds_alternative<Event::Snapshot>(e.value);
  EXPECT_EQ(snapshots, 1);
  link.commands.send(Cmd{Cmd::Input{{6}}});
  while (windows().size() < 6 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(windows().size(), 6u);
  EXPECT_EQ(windows().back(), (Window{120, {6, 5, 4, 3}}));
}

// While both ends send steadily, acknowledgements ride on the packets that go anyway: over two
// seconds of 30 Hz traffic each way hardly a packet leaves, on either side, without a payload
// (acknowledging every datagram on its own made about 120), and all the traffic arrives.
TEST_F(Session, SteadyTrafficCarriesItsAcknowledgements) {
  start_server();
  auto link = connect();
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return !r.frames.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the handshake's last packets
  const PacketCounts before = packet_counts();
  SteadyTraffic traffic(link.commands, *server_, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  traffic.stop();
  const PacketCounts after = packet_counts();
  // Room for the odd step that a loaded machine delays past the hold.
  EXPECT_LE(after.control_only - before.control_only, 12u) << "of " << after.sent - before.sent << " packets";
  std::uint64_t snapshots = 0;
  take_until<Event>(link.events, [&](const Event& e) {
    return std::holds_alternative<Event::Snapshot>(e.value) && ++snapshots == traffic.snapshots();
  });
  EXPECT_EQ(snapshots, traffic.snapshots());
  EXPECT_TRUE(server_->wait_for(0, [&](const ServerRecord& r) {
    std::uint32_t inputs = 0;
    for (const auto& d : r.datagrams) inputs += !d.bytes.empty() && d.bytes[0] == 0;
    return inputs == traffic.inputs();
  }));
}

TEST_F(Session, PongAnsweredLateGivesItsRoundTrip) {
  start_server({}, {});  // no automatic pongs: this test answers by hand
  auto link = connect();
  // The delay being measured, not a synchronisation.
  const auto answered = answer_first_ping(link, std::chrono::milliseconds(40), 77);
  ASSERT_TRUE(answered.has_value());
  const auto clk = *answered;
  EXPECT_GE(clk.rtt_ms, 40.0);
  EXPECT_LT(clk.rtt_ms, 40.0 + kWaitBound.count());
  // One sample, read at the moment it was taken: the pong's tick plus half the round trip.
  EXPECT_DOUBLE_EQ(clk.server_tick, 77.0 + 0.5 * clk.rtt_ms / 1000.0 * kTickRate);
}

// A server announcing another rate than the driver started with: the clock samples follow it.
TEST_F(Session, ClockFollowsTheAnnouncedRate) {
  constexpr std::uint32_t kAnnounced = 60;
  start_server([](std::size_t, const Bytes& p) -> std::vector<Bytes> {
    if (p == kHello) return {FakeProto::rate_message(kAnnounced)};
    return {};
  }, {});
  auto link = connect();
  auto first = take_until<Event>(link.events, [](const Event& e) { return std::holds_alternative<Event::Message>(e.value); });
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(std::holds_alternative<Event::Message>(first.back().value));
  // A round trip long enough that half of it is a visible number of ticks at either rate.
  const auto answered = answer_first_ping(link, std::chrono::milliseconds(100), 77);
  ASSERT_TRUE(answered.has_value());
  const auto clk = *answered;
  ASSERT_GE(clk.rtt_ms, 100.0);
  EXPECT_DOUBLE_EQ(clk.server_tick, 77.0 + 0.5 * clk.rtt_ms / 1000.0 * kAnnounced);
}

TEST_F(Session, DriverGoesOnWhenTheEventReceiverIsGone) {
  start_server();
  auto link = connect();
  link.events.reset();
  for (std::uint32_t seq = 1; seq <= 3; ++seq) link.commands.send(Cmd{Cmd::Input{{seq}}});
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) {
    int inputs = 0;
    for (auto& d : r.datagrams) inputs += FakeProto::inputs(d.bytes).has_value();
    return inputs == 3;
  }));
  EXPECT_FALSE(server_->record(0).peer_close.has_value());
}

TEST_F(Session, BadDatagramsAreDroppedAndVoiceArrives) {
  start_server();
  auto link = connect();
  for (const Bytes& bad : {Bytes{7, 1, 2}, Bytes{1, 0, 0}, Bytes{}}) server_->send_datagram(0, bad);
  server_->send_datagram(0, FakeProto::voice(42, 7, {9, 9}));
  server_->send_datagram(0, FakeProto::voice(42, 8, {}));
  auto events = take_until<Event>(link.events, [n = 0](const Event& e) mutable {
    return std::holds_alternative<Event::VoicePacket>(e.value) && ++n == 2;
  });
  std::vector<std::uint32_t> seqs;
  for (auto& e : events) {
    EXPECT_FALSE(is_closed(e));
    if (auto* v = std::get_if<Event::VoicePacket>(&e.value)) {
      EXPECT_EQ(v->net_id, 42u);
      seqs.push_back(v->seq);
    }
  }
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{7, 8}));
  link.commands.send(Cmd{Cmd::Voice{3, {1, 2, 3}}});
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) {
    for (auto& d : r.datagrams) {
      if (d.bytes == FakeProto::encode_voice(3, Bytes{1, 2, 3})) return true;
    }
    return false;
  }));
}

TEST_F(Session, SendThenCloseWritesTheFrameBeforeTheEndAndTheClose) {
  // Messages from the server arrive in order before the ending.
  start_server([](std::size_t, const Bytes& p) -> std::vector<Bytes> {
    if (p == kHello) return {{'w', '1'}, {'w', '2'}};
    return {};
  });
  auto link = connect();
  const Bytes big(200'000, 0x5A);
  link.commands.send(Cmd{Cmd::Send{{big}}});
  link.commands.send(Cmd{Cmd::Close{}});
  std::vector<Event> events;
  EXPECT_EQ(closing_reason(link.events, &events), "client kapattı");
  std::vector<Bytes> messages;
  for (auto& e : events) {
    if (auto* m = std::get_if<Event::Message>(&e.value)) messages.push_back(m->message.bytes);
  }
  // The close may come before the server's answers are read; whatever arrived is in order.
  const std::vector<Bytes> all{{'w', '1'}, {'w', '2'}};
  ASSERT_LE(messages.size(), 2u);
  EXPECT_TRUE(std::equal(messages.begin(), messages.end(), all.begin()));
  expect_client_close();
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return r.stream_fin; }));
  const auto rec = server_->record(0);
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[1].bytes, big);
}

TEST_F(Session, DroppingTheLinkClosesLikeTheCloseCommand) {
  start_server();
  {
    auto link = connect();
    ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return !r.frames.empty(); }));
  }
  expect_client_close();
}

// A session client dropped while its connection is still being made (the server has not
// answered yet) ends the attempt at once: the client says so once and then sends nothing, so
// a server answering late never sees the Hello and its ticket.
TEST_F(Session, DroppingTheOutcomeEndsTheAttemptAtOnce) {
  start_server();
  server_->go_silent();
  auto rx = spawn();
  const auto first = Clock::now() + kWaitBound;
  while (server_->packets_received() == 0 && Clock::now() < first) std::this_thread::sleep_for(kPollPause);
  ASSERT_GT(server_->packets_received(), 0u);
  rx.reset();
  // The close goes out at once; after it, no retransmission of the handshake (the first one
  // would come about a second after the first packet).
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::size_t after_drop = server_->packets_received();
  std::this_thread::sleep_for(std::chrono::milliseconds(2'500));
  EXPECT_EQ(server_->packets_received(), after_drop);
  EXPECT_EQ(server_->connections(), 0u);
}

// Dropped once the Hello is out: the driver closes the connection like the close command.
TEST_F(Session, DroppingTheOutcomeAfterTheHelloClosesTheConnection) {
  start_server();
  auto rx = spawn();
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return !r.frames.empty(); }));
  rx.reset();
  EXPECT_EQ(server_->record(0).frames.at(0).bytes, kHello);
  expect_client_close();
}

struct ServerEnding {
  const char* name;
  std::function<void(QuicTestServer&)> act;
  std::vector<std::string> reasons;  // any of these (the driver's random start decides)
};

class ServerEndings : public Session, public ::testing::WithParamInterface<ServerEnding> {};

TEST_P(ServerEndings, EndWithTheirReasonAndReleaseTheConnection) {
  start_server([](std::size_t, const Bytes& p) -> std::vector<Bytes> {
    if (p == kHello) return {{'w'}};
    return {};
  });
  auto link = connect();
  // The welcome first, so the ending comes after a message.
  auto first = take_until<Event>(link.events, [](const Event& e) { return std::holds_alternative<Event::Message>(e.value); });
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(std::holds_alternative<Event::Message>(first.back().value));
  GetParam().act(*server_);
  const std::string reason = closing_reason(link.events);
  bool matched = false;
  for (auto& r : GetParam().reasons) matched = matched || reason.starts_with(r);
  EXPECT_TRUE(matched) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ServerEndings,
    ::testing::Values(
        ServerEnding{"stream_end",
                     [](QuicTestServer& s) {
                       s.send_frame(0, {'x'});
                       s.finish_stream(0);
                     },
                     {"sunucu kanalı kapattı"}},
        ServerEnding{"undecodable_frame", [](QuicTestServer& s) { s.send_frame(0, {0xFF, 1}); },
                     {"protokol hatası: mesaj kod çözme hatası"}},
        ServerEnding{"empty_frame", [](QuicTestServer& s) { s.send_frame(0, {}); },
                     {"protokol hatası: mesaj kod çözme hatası"}},
        ServerEnding{"oversized_frame", [](QuicTestServer& s) { s.send_raw(0, {0x01, 0x00, 0x40, 0x00}); },
                     {"çerçeve çok büyük: 4194305"}},
        ServerEnding{"end_inside_length",
                     [](QuicTestServer& s) {
                       s.send_raw(0, {0x05, 0x00});
                       s.finish_stream(0);
                     },
                     {"okuma hatası: "}},
        // The reader runs to its end on a closed connection, so its text, with the server's
        // code and reason, is the reason.
        ServerEnding{"server_closes_connection", [](QuicTestServer& s) { s.close_connection(0, 7, "bye"); },
                     {"okuma hatası: peer closed the connection with application code 7 (bye)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A server's last messages and datagrams, sent in one burst with its close, all arrive before
// the closed event, which names the server's code and reason. Repeated, because which source
// the driver looks at first is drawn at random every turn.
TEST_F(Session, EverythingSentBeforeTheServersCloseArrivesFirst) {
  start_server({}, {});
  constexpr std::size_t kTrials = 30;
  std::vector<Bytes> frames;
  for (std::uint8_t i = 1; i <= 10; ++i) frames.push_back({'m', i});
  for (std::size_t trial = 0; trial < kTrials; ++trial) {
    auto link = connect();
    ASSERT_TRUE(server_->wait_for(trial, [](const ServerRecord& r) { return !r.frames.empty(); }));
    server_->burst_then_close(trial, {FakeProto::voice(5, 1, {1}), FakeProto::voice(5, 2, {2})}, frames, 7,
                              "gecersiz bilet");
    std::vector<Event> events;
    const std::string reason = closing_reason(link.events, &events);
    std::vector<Bytes> messages;
    std::vector<std::uint32_t> voice;
    for (auto& e : events) {
      if (auto* m = std::get_if<Event::Message>(&e.value)) messages.push_back(m->message.bytes);
      if (auto* v = std::get_if<Event::VoicePacket>(&e.value)) voice.push_back(v->seq);
    }
    EXPECT_EQ(messages, frames) << "trial " << trial;
    EXPECT_EQ(voice, (std::vector<std::uint32_t>{1, 2})) << "trial " << trial;
    EXPECT_EQ(reason, "okuma hatası: peer closed the connection with application code 7 (gecersiz bilet)")
        << "trial " << trial;
    if (HasFailure()) break;
  }
}

TEST_F(Session, ServerEndingsOtherThanCloseReleaseWithAnEmptyReason) {
  start_server();
  auto link = connect();
  // The server knows the stream once the Hello has reached it.
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return !r.frames.empty(); }));
  server_->finish_stream(0);
  EXPECT_EQ(closing_reason(link.events), "sunucu kanalı kapattı");
  expect_release();
}

TEST_F(Session, OversizedSendEndsWithItsLengthAndReleases) {
  start_server();
  auto link = connect();
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return !r.frames.empty(); }));
  link.commands.send(Cmd{Cmd::Send{{Bytes(MAX_FRAME + 1, 7)}}});
  link.commands.send(Cmd{Cmd::Send{{{'n', 'o'}}}});  // never served after the ending
  EXPECT_EQ(closing_reason(link.events), "çerçeve çok büyük: 4194305");
  expect_release();
  EXPECT_EQ(server_->record(0).frames.size(), 1u);
}

TEST_F(Session, SilentServerEndsWithinTheIdleTimeout) {
  start_server();
  TransportSettings short_idle;
  short_idle.idle_timeout = std::chrono::milliseconds(1'000);
  short_idle.keep_alive = std::chrono::milliseconds(300);
  auto link = connect(short_idle);
  server_->go_silent();
  const auto t0 = Clock::now();
  EXPECT_EQ(closing_reason(link.events), "okuma hatası: idle timeout");
  EXPECT_LT(Clock::now() - t0, kWaitBound);
}

// A server that completes the handshake but never gives the stream credit: keep-alives hold
// the connection open, so only the write's own bound ends the attempt.
TEST_F(Session, HelloWithoutStreamCreditFailsWithinTheIdleTimeout) {
  ServerOptions opts{cert_, {kAlpn}};
  opts.stream_window = 0;
  server_ = std::make_unique<QuicTestServer>(opts);
  TransportSettings short_idle;
  short_idle.idle_timeout = std::chrono::milliseconds(1'000);
  short_idle.keep_alive = std::chrono::milliseconds(300);
  auto rx = spawn(short_idle);
  auto outcome = poll_one(rx);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error(), "yazma hatası: the server gave the stream no room to write for 1000 ms");
  EXPECT_TRUE(server_->record(0).frames.empty());
}

TEST_F(Session, FailedAttemptsReportTheErrorText) {
  start_server();
  {
    auto rx = spawn({}, kHello, pin_one_byte_off(cert_.pin));
    auto outcome = poll_one(rx);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_TRUE(outcome->error().starts_with("bağlantı koptu: ")) << outcome->error();
  }
  {
    auto rx = spawn({}, Bytes(MAX_FRAME + 1, 1));
    auto outcome = poll_one(rx);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(), "çerçeve çok büyük: 4194305");
  }
}

}  // namespace
}  // namespace ves::testing
