// The QUIC client against the loopback server: the pin decides, the protocol identifier must
// agree, the endpoint follows the server's address family, and the connection's ends reach
// the server as they should.

#include <gtest/gtest.h>

#include "net/quic.hpp"
#include "net/runtime.hpp"
#include "run_async.hpp"
#include "support/certs.hpp"
#include "support/quic_server.hpp"

namespace ves::testing {
namespace {

using namespace ves::net;
using Result = std::expected<std::shared_ptr<Connection>, NetError>;

constexpr const char* kAlpn = "veskaran-session/1";

Result connect_to(const Strand& strand, const QuicTestServer& server, const Pin& pin, std::string alpn = kAlpn) {
  return run_on<Result>(strand, [&]() -> asio::awaitable<Result> {
    auto ep = client_endpoint(strand, server.endpoint());
    if (!ep) co_return std::unexpected(ep.error());
    co_return co_await connect(strand, *ep, server.endpoint(), pin, alpn);
  });
}

void release_on(const Strand& strand, std::shared_ptr<Connection> c) {
  run_on<int>(strand, [c]() -> asio::awaitable<int> {
    c->release();
    co_return 0;
  });
}

struct PinCase {
  const char* name;
  CertificateSpec spec;
  bool pin_off_by_one;
  bool accepted;
  const char* server_alpn = kAlpn;
  bool foreign_signing_key = false;  // the server signs with a key that is not the certificate's
  bool server_alpn_mandatory = false;  // the server refuses a client without its identifier
  const char* text_has = "";           // a part of the refusal's text
};

// A refused attempt is ConnectionLost, never a fault; a wrong protocol identifier too.
class PinMatrix : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinMatrix, OnlyTheFingerprintDecides) {
  ensure_crypto_provider();
  const auto& pc = GetParam();
  const auto cert = make_certificate(pc.spec);
  ServerOptions opts{cert, {pc.server_alpn}};
  if (pc.foreign_signing_key) opts.signing_key_pem = make_certificate(pc.spec).key_pem;
  opts.alpn_mandatory = pc.server_alpn_mandatory;
  QuicTestServer server(opts);
  const Pin pin = pc.pin_off_by_one ? pin_one_byte_off(cert.pin) : cert.pin;
  auto strand = runtime().make_strand();
  auto r = connect_to(strand, server, pin);
  if (pc.accepted) {
    ASSERT_TRUE(r.has_value()) << text(r.error());
    EXPECT_TRUE(server.wait_for(0, [](const ServerRecord& rec) { return rec.handshake_done; }));
    release_on(strand, *r);
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, NetErrorKind::ConnectionLost);
    EXPECT_TRUE(text(r.error()).starts_with("bağlantı koptu: ")) << text(r.error());
    EXPECT_NE(text(r.error()).find(pc.text_has), std::string::npos) << text(r.error());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, PinMatrix,
    ::testing::Values(PinCase{"self_signed", {}, false, true},
                      PinCase{"expired", {"veskaran", std::chrono::hours(-48), std::chrono::hours(-24)}, false, true},
                      PinCase{"other_name", {"elsewhere.example", std::chrono::hours(-1), std::chrono::hours(24)}, false,
                              true},
                      PinCase{"pin_one_byte_off", {}, true, false, kAlpn, false, false,
                              "invalid peer certificate"},
                      PinCase{"other_protocol_identifier", {}, false, false, "something-else/1", false, false,
                              "no application protocol agreed"},
                      PinCase{"protocol_identifier_refused", {}, false, false, "something-else/1", false, true,
                              "peer refused the TLS handshake: no_application_protocol (TLS alert 120)"},
                      // The right pin does not stand in for the handshake signature.
                      PinCase{"signed_with_another_key", {}, false, false, kAlpn, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A client connection to a fresh loopback server.
class QuicLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_crypto_provider();
    auto r = connect_to(strand, server, cert.pin);
    ASSERT_TRUE(r.has_value()) << text(r.error());
    conn = *r;
  }
  void TearDown() override {
    if (conn) release_on(strand, conn);
  }

  TestCertificate cert = make_certificate();
  QuicTestServer server{ServerOptions{cert}};
  Strand strand = runtime().make_strand();
  std::shared_ptr<Connection> conn;
};

TEST_F(QuicLoopback, StreamBytesFinAndCloseReachTheServerInOrder) {
  const Bytes payload(3000, 0xAB);
  auto ok = run_on<bool>(strand, [&]() -> asio::awaitable<bool> {
    if (!conn->open_stream()) co_return false;
    auto w = co_await conn->write_stream(frame_bytes(payload));
    if (!w) co_return false;
    conn->finish_stream();
    const bool acked = co_await conn->wait_stream_acked(kCloseAckBound);
    conn->close(0, "client ayrildi");
    co_return acked;
  });
  EXPECT_TRUE(ok);
  ASSERT_TRUE(server.wait_for(0, [](const ServerRecord& rec) { return rec.peer_close.has_value() && rec.stream_fin; }));
  const auto rec = server.record(0);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].bytes, payload);
  EXPECT_TRUE(rec.fin_before_close);
  EXPECT_TRUE(rec.peer_close->application);
  EXPECT_EQ(rec.peer_close->code, 0u);
  EXPECT_EQ(rec.peer_close->reason, "client ayrildi");
}

TEST_F(QuicLoopback, ReleasedConnectionTellsTheServerAtOnce) {
  release_on(strand, conn);
  conn.reset();
  ASSERT_TRUE(server.wait_for(0, [](const ServerRecord& rec) { return rec.peer_close.has_value(); }));
  const auto rec = server.record(0);
  EXPECT_TRUE(rec.peer_close->application);
  EXPECT_EQ(rec.peer_close->code, 0u);
  EXPECT_EQ(rec.peer_close->reason, "");
}

// What the server reads in the client's transport parameters: the idle timeout, room for four
// streams of each kind opened by the server, and datagrams.
TEST_F(QuicLoopback, TransportParametersTheClientSends) {
  ASSERT_TRUE(server.wait_for(0, [](const ServerRecord& rec) { return rec.client_params.has_value(); }));
  const auto p = *server.record(0).client_params;
  EXPECT_EQ(p.max_idle_timeout_ms, 15'000u);
  EXPECT_EQ(p.max_streams_bidi, 4u);
  EXPECT_EQ(p.max_streams_uni, 4u);
  EXPECT_EQ(p.max_datagram_frame_size, kMaxDatagramFrameSize);
}

// A connection with nothing to say sends a keep-alive after two idle seconds.
TEST_F(QuicLoopback, IdleConnectionSendsAKeepAliveEveryTwoSeconds) {
  // The first packet after a quiet second: the keep-alive.
  std::optional<Clock::duration> gap;
  server.wait_for(
      0,
      [&](const ServerRecord& rec) {
        const auto& t = rec.packet_times;
        for (std::size_t i = 1; i < t.size(); ++i) {
          if (t[i] - t[i - 1] >= std::chrono::seconds(1)) {
            gap = t[i] - t[i - 1];
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(8));
  ASSERT_TRUE(gap.has_value()) << "no keep-alive";
  // Wide enough for a loaded machine, narrow enough to tell two seconds from a tenth or ten.
  EXPECT_GE(*gap, std::chrono::milliseconds(1'500));
  EXPECT_LE(*gap, std::chrono::milliseconds(3'500));
}

TEST(Quic, EndpointTakesTheServerAddressFamily) {
  auto strand = runtime().make_strand();
  for (const char* addr : {"127.0.0.1", "::1"}) {
    const asio::ip::udp::endpoint server(asio::ip::make_address(addr), 4433);
    auto ep = client_endpoint(strand, server);
    ASSERT_TRUE(ep.has_value()) << addr << ": " << text(ep.error());
    EXPECT_EQ(ep->socket->local_endpoint().protocol(), server.protocol()) << addr;
  }
}

TEST(Quic, EndpointBindIsRetriedOnce) {
  auto strand = runtime().make_strand();
  const asio::ip::udp::endpoint server(asio::ip::make_address("127.0.0.1"), 4433);
  struct Case {
    int failures;
    bool ok;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
    int calls = 0;
    auto ep = client_endpoint(strand, server, [&](asio::ip::udp::socket& s, const asio::ip::udp::endpoint& at) {
      ++calls;
      std::error_code ec;
      if (calls <= c.failures) return std::make_error_code(std::errc::address_in_use);
      s.bind(at, ec);
      return ec;
    });
    EXPECT_EQ(ep.has_value(), c.ok) << c.failures;
    EXPECT_EQ(calls, std::min(c.failures + 1, 2));
    if (!c.ok) {
      EXPECT_EQ(ep.error().kind, NetErrorKind::Io);
      EXPECT_TRUE(text(ep.error()).starts_with("G/Ç hatası: "));
    }
  }
}

}  // namespace
}  // namespace ves::testing
