// The connection under packet loss: the handshake completes through a relay that drops 30%
// of the packets each way and lost stream data is resent, also while steady traffic carries
// the acknowledgements; a Leave queued right before the close still reaches the server.

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_protocol.hpp"
#include "support/poll.hpp"
#include "net/session.hpp"
#include "support/certs.hpp"
#include "support/quic_server.hpp"
#include "support/steady_traffic.hpp"
#include "support/udp_relay.hpp"

namespace ves::testing {
namespace {

using namespace ves::net;
using Cmd = ClientCommand<FakeProto>;
using Event = NetEvent<FakeProto>;

// Attempts allowed: at 30% loss each way a handshake can still fail now and then.
constexpr int kAttempts = 4;

// Runs body(link, relay, connection index) on the first of kAttempts sessions that connects
// through a relay losing 30% of the packets each way (each attempt with its own loss pattern);
// the test fails when none does.
template <class Pin, class Body>
void on_lossy_session(QuicTestServer& server, const Pin& pin, std::uint32_t seed, int tick_hz,
                      Body&& body) {
  bool connected = false;
  for (int attempt = 0; attempt < kAttempts && !connected; ++attempt) {
    UdpRelay relay(server.endpoint(), {0.3, 0.3, std::chrono::milliseconds(0), seed + static_cast<std::uint32_t>(attempt)});
    auto rx = spawn_session<FakeProto>(runtime(), relay.endpoint(), pin, "veskaran-session/1",
                                       FakeProto::ClientMsg{{'h', 'i'}}, tick_hz);
    // Each attempt ends within the handshake limit (15 s) plus slack.
    auto outcome = poll_one(rx, kIdleTimeout + std::chrono::seconds(5));
    ASSERT_TRUE(outcome.has_value()) << "attempt " << attempt << " gave no outcome";
    if (!*outcome) continue;
    connected = true;
    const std::size_t conn = server.connections() - 1;
    auto link = std::move(**outcome);
    body(link, relay, conn);
  }
  EXPECT_TRUE(connected);
}

TEST(Loss, HandshakeAndLeaveSurviveThirtyPercentLossEachWay) {
  ensure_crypto_provider();
  const auto cert = make_certificate();
  QuicTestServer server({cert, {"veskaran-session/1"}});
  const Bytes leave{'l', 'e', 'a', 'v', 'e'};
  on_lossy_session(server, cert.pin, 1000u, 20, [&](auto& link, UdpRelay& relay, std::size_t conn) {
    link.commands.send(Cmd{Cmd::Send{{leave}}});
    // Lost stream data is retransmitted until it arrives. The close waits for that only for a
    // bounded while, which a loaded machine can outlast at this loss rate, so the close comes
    // after the arrival here; the close path's own wait under loss is the last test's.
    EXPECT_TRUE(server.wait_for(conn, [&](const ServerRecord& r) {
      for (auto& f : r.frames) {
        if (f.bytes == leave) return true;
      }
      return false;
    }));
    link.commands.send(Cmd{Cmd::Close{}});
    EXPECT_GT(relay.dropped(), 0u);
  });
}

// Acknowledgements riding on steady 30 Hz traffic still bring back every stream message the
// server sends, whole and in order, when 30% of the packets are lost each way.
TEST(Loss, StreamMessagesArriveInOrderWhileSteadyTrafficFlows) {
  ensure_crypto_provider();
  const auto cert = make_certificate();
  QuicTestServer server({cert, {"veskaran-session/1"}});
  on_lossy_session(server, cert.pin, 2000u, 30, [&](auto& link, UdpRelay& relay, std::size_t conn) {
    // The server answers on the client's stream, which it knows once the Hello has come.
    ASSERT_TRUE(server.wait_for(conn, [](const ServerRecord& r) { return !r.frames.empty(); }));
    SteadyTraffic traffic(link.commands, server, conn);
    std::vector<Bytes> sent;
    for (std::uint8_t i = 0; i < 20; ++i) {
      sent.push_back(Bytes{'m', i});
      server.send_frame(conn, sent.back());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<Bytes> got;
    take_until<Event>(link.events, [&](const Event& e) {
      if (auto* m = std::get_if<Event::Message>(&e.value)) got.push_back(m->message.bytes);
      return got.size() == sent.size();
    });
    traffic.stop();
    EXPECT_EQ(got, sent);
    EXPECT_GT(relay.dropped(), 0u);
    link.commands.send(Cmd{Cmd::Close{}});
  });
}

TEST(Loss, LeaveWhosePacketsAreLostIsResentBeforeTheClose) {
  ensure_crypto_provider();
  const auto cert = make_certificate();
  QuicTestServer server({cert, {"veskaran-session/1"}});
  UdpRelay relay(server.endpoint(), {});
  auto rx = spawn_session<FakeProto>(runtime(), relay.endpoint(), cert.pin, "veskaran-session/1",
                                     FakeProto::ClientMsg{{'h', 'i'}}, 20);
  auto outcome = poll_one(rx);
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  auto link = std::move(**outcome);
  ASSERT_TRUE(server.wait_for(0, [](const ServerRecord& r) { return !r.frames.empty(); }));
  // The packets carrying the Leave (and the end of the stream) are lost; closing at once
  // would lose them with the connection.
  relay.drop_next_to_server(3);
  const Bytes leave{'l', 'e', 'a', 'v', 'e'};
  link.commands.send(Cmd{Cmd::Send{{leave}}});
  link.commands.send(Cmd{Cmd::Close{}});
  ASSERT_TRUE(server.wait_for(0, [](const ServerRecord& r) { return r.peer_close.has_value(); }));
  const auto rec = server.record(0);
  EXPECT_TRUE(rec.fin_before_close);
  EXPECT_EQ(rec.peer_close->reason, "client ayrildi");
  EXPECT_EQ(server.record(0).frames.size(), 2u);
  EXPECT_TRUE(server.wait_for(0, [&](const ServerRecord& r) { return r.frames.size() == 2 && r.frames[1].bytes == leave; }));
}

}  // namespace
}  // namespace ves::testing
