// The tasks with the real message sets: the Hello carries the content identity, server
// messages come through, inputs and snapshots use the real datagrams, and the Leave reaches
// the server before the stream's end and the close.

#include <gtest/gtest.h>

#include <thread>

#include "net/protocols.hpp"
#include "support/certs.hpp"
#include "support/poll.hpp"
#include "support/quic_server.hpp"

namespace ves::testing {
namespace {

using namespace ves::net;
namespace pr = ves::protocol;

// Gives the same value on each call, so a test can compare the decoded Hello with a second call.
// The hash bytes follow their index (0, 7, 14, ...), so a shifted or shortened hash would not
// compare equal.
pr::Hello test_hello() {
  pr::ContentIdentity id;
  for (std::size_t i = 0; i < id.content_hash.size(); ++i) id.content_hash[i] = static_cast<std::uint8_t>(i * 7);
  id.content_version = 42;
  return pr::Hello::make(id, "test-client", "ticket-1");
}

// Stream handler of the test server: a Hello gets one Notice back. Anything else, such as a Leave
// or a payload that does not decode, gets an empty list and so no reply.
std::vector<Bytes> hub_answers(std::size_t, const Bytes& payload) {
  auto m = pr::decode_hub_client_message(payload);
  if (m && std::holds_alternative<pr::Hello>(m->value)) {
    return {pr::encode_hub_server_message(pr::HubServerMsg{pr::HubServerMsg::Notice{"hoş geldin"}})};
  }
  return {};
}

// Datagram handler of the test server: each Ping gets a Pong that repeats the client's own time
// and reports tick 500, which the clock test checks for. Inputs go unanswered.
std::vector<Bytes> pongs(std::size_t, const Bytes& d) {
  auto m = pr::decode_client_datagram(d);
  if (m) {
    if (auto* ping = std::get_if<pr::ClientDatagram::Ping>(&m->value)) {
      return {pr::encode_server_datagram(pr::ServerDatagram{pr::ServerDatagram::Pong{ping->client_ms, 500}})};
    }
  }
  return {};
}

class HubSession : public ::testing::Test {
 protected:
  // The outcome has two layers: the optional is empty if nothing came in time, and the expected
  // inside it holds either the link or an error text. A fatal assertion here keeps the test body
  // from running with an unset link.
  void SetUp() override {
    ensure_crypto_provider();
    server_ = std::make_unique<QuicTestServer>(ServerOptions{cert_, {std::string(HubProtocol::kAlpn)}}, hub_answers,
                                               pongs);
    auto rx = spawn_session<HubProtocol>(runtime(), server_->endpoint(), cert_.pin, std::string(HubProtocol::kAlpn),
                                         pr::HubClientMsg{test_hello()}, HubProtocol::kTickRate);
    auto outcome = poll_one(rx);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value()) << outcome->error();
    link_ = std::move(**outcome);
  }

  // Decodes the server's whole record again on each call and keeps only the Inputs. Pings share
  // the datagram path, so an index into the result counts input datagrams, not all datagrams.
  std::vector<pr::client_datagram::Inputs> inputs_seen() {
    std::vector<pr::client_datagram::Inputs> out;
    for (auto& d : server_->record(0).datagrams) {
      auto m = pr::decode_client_datagram(d.bytes);
      if (m && std::holds_alternative<pr::ClientDatagram::Inputs>(m->value)) {
        out.push_back(std::get<pr::ClientDatagram::Inputs>(m->value));
      }
    }
    return out;
  }

  bool wait_inputs(std::size_t n) {
    const auto deadline = Clock::now() + kWaitBound;
    while (inputs_seen().size() < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Counts once more after the loop, so a datagram that lands just at the deadline still passes.
    return inputs_seen().size() >= n;
  }

  // Members are destroyed in reverse order: the link goes first, then the server, then the
  // certificate.
  TestCertificate cert_ = make_certificate();
  std::unique_ptr<QuicTestServer> server_;
  HubLink link_;
};

TEST_F(HubSession, HelloFirstThenTheWelcomeAndClockEvents) {
  // The server records on its own schedule, so wait for a frame before indexing the first one.
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return !r.frames.empty(); }));
  auto first = pr::decode_hub_client_message(server_->record(0).frames[0].bytes);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<pr::Hello>(first->value));
  EXPECT_EQ(std::get<pr::Hello>(first->value), test_hello());
  // The notice and the clock event may come in either order, so the flags outlive a single call
  // and the predicate ends only once both are set.
  bool message = false, clock = false;
  take_until<HubEvent>(link_.events, [&](const HubEvent& e) {
    if (auto* m = std::get_if<HubEvent::Message>(&e.value)) {
      auto* n = std::get_if<pr::HubServerMsg::Notice>(&m->message.value);
      message = n && n->text == "hoş geldin";
    }
    if (auto* c = std::get_if<HubEvent::Clock>(&e.value)) clock = c->server_tick >= 500.0;
    return message && clock;
  });
  EXPECT_TRUE(message);
  EXPECT_TRUE(clock);
}

TEST_F(HubSession, InputsAndOutOfOrderFragmentsWithTheRealDatagrams) {
  for (std::uint32_t seq = 1; seq <= 5; ++seq) {
    pr::InputFrame f;
    f.seq = seq;
    f.move_x = static_cast<std::int8_t>(seq);
    link_.commands.send(HubCommand{HubCommand::Input{f}});
  }
  ASSERT_TRUE(wait_inputs(5));
  auto seen = inputs_seen();
  // Each datagram repeats earlier frames, newest first, up to four in all. The fifth therefore
  // carries 5, 4, 3, 2 and lets frame 1 go.
  const std::vector<std::vector<std::uint32_t>> windows = {{1}, {2, 1}, {3, 2, 1}, {4, 3, 2, 1}, {5, 4, 3, 2}};
  for (std::size_t i = 0; i < 5; ++i) {
    std::vector<std::uint32_t> seqs;
    for (auto& f : seen[i].inputs) seqs.push_back(f.seq);
    EXPECT_EQ(seqs, windows[i]);
    // No snapshot has arrived yet, so there is no tick to acknowledge.
    EXPECT_EQ(seen[i].ack_tick, 0u);
  }

  pr::Snapshot snap;
  snap.tick = 120;
  const Bytes encoded = pr::encode_snapshot(snap);
  ASSERT_GE(encoded.size(), 3u);
  // With at least three bytes no part is empty: 3 bytes cut at 1 and 2, while 10 bytes cut at 3
  // and 6 into parts of 3, 3 and 4.
  const std::size_t cut1 = encoded.size() / 3, cut2 = 2 * encoded.size() / 3;
  const Bytes parts[3] = {Bytes(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(cut1)),
                          Bytes(encoded.begin() + static_cast<std::ptrdiff_t>(cut1),
                                encoded.begin() + static_cast<std::ptrdiff_t>(cut2)),
                          Bytes(encoded.begin() + static_cast<std::ptrdiff_t>(cut2), encoded.end())};
  auto fragment = [&](std::uint8_t i) {
    return pr::encode_server_datagram(pr::ServerDatagram{pr::SnapshotFragment{120, i, 3, parts[i]}});
  };
  Bytes trailing = pr::encode_server_datagram(pr::ServerDatagram{pr::ServerDatagram::Pong{1, 1}});
  trailing.push_back(0);  // bytes left over: dropped without a trace
  server_->send_datagram(0, trailing);
  // The last fragment is sent first, so reassembly has to go by the index in each fragment and not
  // by arrival.
  for (std::uint8_t i : {2, 0, 1}) server_->send_datagram(0, fragment(i));
  auto events =
      take_until<HubEvent>(link_.events, [](const HubEvent& e) { return std::holds_alternative<HubEvent::Snapshot>(e.value); });
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<HubEvent::Snapshot>(events.back().value));
  EXPECT_EQ(std::get<HubEvent::Snapshot>(events.back().value).snapshot->tick, 120u);
  // Neither the malformed datagram nor the shuffled fragments may end the session.
  for (auto& e : events) EXPECT_FALSE(std::holds_alternative<HubEvent::Closed>(e.value));

  // Sent only after the snapshot event was taken, so this sixth input must acknowledge tick 120
  // where the first five had 0.
  pr::InputFrame f6;
  f6.seq = 6;
  link_.commands.send(HubCommand{HubCommand::Input{f6}});
  ASSERT_TRUE(wait_inputs(6));
  EXPECT_EQ(inputs_seen()[5].ack_tick, 120u);
}

TEST_F(HubSession, LeaveThenCloseReachesTheServerInOrder) {
  link_.commands.send(HubCommand{HubCommand::Send{pr::HubClientMsg{pr::HubClientMsg::Leave{}}}});
  link_.commands.send(HubCommand{HubCommand::Close{}});
  auto events =
      take_until<HubEvent>(link_.events, [](const HubEvent& e) { return std::holds_alternative<HubEvent::Closed>(e.value); });
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<HubEvent::Closed>(events.back().value));
  EXPECT_EQ(std::get<HubEvent::Closed>(events.back().value).reason, "client kapattı");
  // The local Closed event does not prove that the server has already recorded the end, so wait
  // for both the stream's end and the close before reading the record.
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return r.peer_close && r.stream_fin; }));
  const auto rec = server_->record(0);
  // Exactly the Hello and the Leave: closing adds no frame of its own.
  ASSERT_EQ(rec.frames.size(), 2u);
  auto last = pr::decode_hub_client_message(rec.frames[1].bytes);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(std::holds_alternative<pr::HubClientMsg::Leave>(last->value));
  EXPECT_TRUE(rec.fin_before_close);
  // The reason sent to the server differs from the text in the local Closed event above.
  EXPECT_EQ(rec.peer_close->reason, "client ayrildi");
}

// Both drivers take their clock's rate from the welcome and from nothing else.
TEST(ProtocolRates, OnlyTheWelcomeAnnouncesATickRate) {
  pr::HubServerMsg::HubWelcome hub_welcome;
  hub_welcome.tick_hz = 20;
  EXPECT_EQ(HubProtocol::announced_tick_rate(pr::HubServerMsg{hub_welcome}), 20u);
  // A number in a notice's text is not a rate: other messages give nullopt.
  EXPECT_EQ(HubProtocol::announced_tick_rate(pr::HubServerMsg{pr::HubServerMsg::Notice{"20"}}), std::nullopt);
  pr::SessionWelcome session_welcome;
  session_welcome.tick_hz = 45;
  EXPECT_EQ(SessionProtocol::announced_tick_rate(pr::SessionServerMsg{session_welcome}), 45u);
  EXPECT_EQ(SessionProtocol::announced_tick_rate(pr::SessionServerMsg{pr::SessionServerMsg::Closed{"x"}}),
            std::nullopt);
}

TEST(ProtocolFrames, PayloadsThatDoNotDecodeGiveTheDecodeText) {
  Bytes valid = pr::encode_hub_server_message(pr::HubServerMsg{pr::HubServerMsg::Notice{"x"}});
  // Shows that the base message decodes, so each refusal below comes from the change made to it.
  ASSERT_TRUE(HubProtocol::decode_server(valid).has_value());
  Bytes trailing = valid;
  trailing.push_back(0);
  Bytes bad_tag = valid;
  bad_tag[0] = 0xFF;
  // Three ways to fail: a byte left over, a changed first byte, and no bytes at all.
  for (const Bytes& b : {trailing, bad_tag, Bytes{}}) {
    auto r = HubProtocol::decode_server(b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(text(NetError::protocol(r.error())), "protokol hatası: mesaj kod çözme hatası");
    EXPECT_FALSE(SessionProtocol::decode_server(b).has_value());
  }
}

}  // namespace
}  // namespace ves::testing
