// Frames on a real stream: the size limit in both directions, frames split over many writes
// or packed into one, and where the stream may and may not end.

#include <gtest/gtest.h>

#include "net/framing.hpp"
#include "net/runtime.hpp"
#include "run_async.hpp"
#include "support/certs.hpp"
#include "support/quic_server.hpp"

namespace ves::testing {
namespace {

using namespace ves::net;
using Item = ReaderItem<Bytes>;

constexpr const char* kAlpn = "veskaran-session/1";
const Bytes kFirst{'h', 'i'};

class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_crypto_provider();
    server_ = std::make_unique<QuicTestServer>(ServerOptions{cert_, {kAlpn}});
    conn_ = run_on<std::shared_ptr<Connection>>(strand_, [this]() -> asio::awaitable<std::shared_ptr<Connection>> {
      auto ep = client_endpoint(strand_, server_->endpoint());
      if (!ep) co_return nullptr;
      endpoint_ = *ep;
      auto c = co_await connect(strand_, *ep, server_->endpoint(), cert_.pin, kAlpn);
      if (!c || !(*c)->open_stream()) co_return nullptr;
      // The server learns of the stream with its first bytes.
      SendStream s(*c);
      if (!co_await write_frame_bytes(s, kFirst)) co_return nullptr;
      co_return *c;
    });
    ASSERT_TRUE(conn_);
    ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return !r.frames.empty(); }));
  }

  void TearDown() override {
    if (conn_) {
      run_on<int>(strand_, [this]() -> asio::awaitable<int> {
        conn_->release();
        co_return 0;
      });
    }
  }

  std::expected<void, NetError> write(Bytes payload) {
    return run_on<std::expected<void, NetError>>(strand_, [&]() -> asio::awaitable<std::expected<void, NetError>> {
      SendStream s(conn_);
      co_return co_await write_frame_bytes(s, std::move(payload));
    });
  }

  // Reads frames until the end, an error, or `max` items.
  std::vector<Item> read_items(std::size_t max) {
    return run_on<std::vector<Item>>(strand_, [&]() -> asio::awaitable<std::vector<Item>> {
      RecvStream r(conn_);
      std::vector<Item> out;
      while (out.size() < max) {
        out.push_back(co_await read_frame_bytes(r));
        if (!std::holds_alternative<Bytes>(out.back())) break;
      }
      co_return out;
    });
  }

  TestCertificate cert_ = make_certificate();
  std::unique_ptr<QuicTestServer> server_;
  Strand strand_ = runtime().make_strand();
  Endpoint endpoint_;
  std::shared_ptr<Connection> conn_;
};

TEST_F(Framing, LargestFrameTravelsBothWaysAndOneMoreByteIsRefused) {
  Bytes largest(MAX_FRAME);
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 31);
  auto too_large = write(Bytes(MAX_FRAME + 1, 1));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), NetError::frame_too_large(MAX_FRAME + 1));
  ASSERT_TRUE(write(largest).has_value());
  ASSERT_TRUE(server_->wait_for(0, [](const ServerRecord& r) { return r.frames.size() >= 2; }));
  // Nothing of the refused frame went out: the next frame follows the first directly.
  const auto rec = server_->record(0);
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[1].bytes, largest);

  server_->send_frame(0, largest);
  server_->send_raw(0, {0x01, 0x00, 0x40, 0x00, 0xAA});  // MAX_FRAME + 1: refused before the payload
  auto items = read_items(3);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<Bytes>(items[0]), largest);
  EXPECT_EQ(std::get<NetError>(items[1]), NetError::frame_too_large(MAX_FRAME + 1));
}

struct EndCase {
  const char* name;
  std::vector<Bytes> writes;  // stream bytes sent by the server, one write each, then its FIN
  std::vector<Bytes> frames;  // payloads read before the last item
  bool clean_end;             // the last item: the clean end, or a read error
};

class FramingEnds : public Framing, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FramingEnds, FramesThenTheRightEnd) {
  for (const auto& w : GetParam().writes) server_->send_raw(0, w);
  server_->finish_stream(0);
  auto items = read_items(GetParam().frames.size() + 1);
  ASSERT_EQ(items.size(), GetParam().frames.size() + 1);
  for (std::size_t i = 0; i < GetParam().frames.size(); ++i) EXPECT_EQ(std::get<Bytes>(items[i]), GetParam().frames[i]);
  if (GetParam().clean_end) {
    EXPECT_TRUE(std::holds_alternative<ReaderEnd>(items.back()));
  } else {
    ASSERT_TRUE(std::holds_alternative<NetError>(items.back()));
    EXPECT_EQ(std::get<NetError>(items.back()).kind, NetErrorKind::Read);
    EXPECT_TRUE(text(std::get<NetError>(items.back())).starts_with("okuma hatası: "));
  }
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FramingEnds,
    ::testing::Values(
        EndCase{"at_boundary", {frame_bytes({1}), frame_bytes({2, 3})}, {{1}, {2, 3}}, true},
        EndCase{"coalesced", {concat({frame_bytes({1}), frame_bytes({}), frame_bytes({4, 5})})}, {{1}, {}, {4, 5}}, true},
        EndCase{"split_byte_by_byte", {{3}, {0}, {0}, {0}, {7}, {8}, {9}}, {{7, 8, 9}}, true},
        EndCase{"nothing_at_all", {}, {}, true},
        EndCase{"inside_length", {frame_bytes({1}), {0x05, 0x00}}, {{1}}, false},
        EndCase{"inside_payload", {{0x0A, 0, 0, 0, 1, 2, 3, 4, 5}}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ves::testing
