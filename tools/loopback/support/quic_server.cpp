/*
 * Runs a QUIC server on a thread of its own and lets another thread script it and watch it.
 * Packets enter through receive_loop, handle_packet finds or accepts their connection by
 * connection ID, and a coroutine per connection cuts its stream into frames for the frame hook.
 * Connection state belongs to one strand, which the scripted actions reach through run_on_server,
 * while records and counters sit behind mutex_ and are signalled through cv_. A closed connection
 * passes through retire, which reports it and may then forget it.
 */
#include "support/quic_server.hpp"

#include <gnutls/gnutls.h>

#include <array>
#include <future>
#include <stdexcept>

namespace ves::testing {

// The prefix goes out lowest byte first: a payload of 258 bytes starts with 2, 1, 0, 0. It holds
// 32 bits, so the payload's size has to fit in them.
Bytes frame_bytes(const Bytes& payload) {
  Bytes out;
  out.reserve(4 + payload.size());
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Held by conns_, by by_cid_ under each of its IDs, and by its stream reader, so it can outlive
// its removal from both maps. Used on the server thread only, hence no lock.
struct QuicTestServer::Conn {
  std::size_t index = 0;
  std::shared_ptr<ves::net::Connection> conn{};
  bool close_seen = false;
  // Every connection ID the client may use, so that a forgotten connection leaves none behind.
  std::vector<Bytes> cids{};
  bool retiring = false;  // its close is posted to retire
  bool retired = false;   // the close hook has seen it; no hook sees it again
};

QuicTestServer::QuicTestServer(ServerOptions options, FrameHook on_frame, DatagramHook on_datagram,
                               CloseHook on_close)
    : options_(std::move(options)),
      on_frame_(std::move(on_frame)),
      on_datagram_(std::move(on_datagram)),
      on_close_(std::move(on_close)) {
  auto cfg = ves::net::server_config(options_.certificate.cert_pem, options_.certificate.key_pem, options_.alpn);
  if (!cfg) throw std::runtime_error(ves::net::text(cfg.error()));
  config_ = *cfg;
  if (!options_.signing_key_pem.empty()) {
    // GnuTLS refuses a key that does not match the certificate unless told to skip the check.
    gnutls_certificate_credentials_t cred = nullptr;
    if (gnutls_certificate_allocate_credentials(&cred) != 0) throw std::runtime_error("server credentials");
    // config_ owns the credentials from here on, so the throw further down frees them too.
    config_.credentials.reset(cred, gnutls_certificate_free_credentials);
    // Has to come before the key is loaded, because loading is when the match is checked.
    gnutls_certificate_set_flags(cred, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
    const auto& pem = options_.certificate.cert_pem;
    const auto& key = options_.signing_key_pem;
    gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())), static_cast<unsigned>(pem.size())};
    gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())), static_cast<unsigned>(key.size())};
    // Success may be any non-negative value, so only a negative one counts as failure.
    if (int rv = gnutls_certificate_set_x509_key_mem2(cred, &c, &k, GNUTLS_X509_FMT_PEM, nullptr, 0); rv < 0) {
      throw std::runtime_error(gnutls_strerror(rv));
    }
  }
  config_.max_datagram_frame_size = options_.max_datagram_frame_size;
  config_.idle_timeout = options_.idle_timeout;
  config_.stream_window = options_.stream_window;
  config_.alpn_mandatory = options_.alpn_mandatory;
  socket_.open(asio::ip::udp::v4());
  // Port 0 lets the system choose; the real port can be read back only after the bind. endpoint_
  // is set before the thread starts and not changed later, so endpoint() needs no lock.
  socket_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  // The send function given to connections calls send_to directly; on a full socket buffer it now
  // gets an error instead of holding up the server thread.
  socket_.non_blocking(true);
  endpoint_ = socket_.local_endpoint();
  // Posted before the thread starts, since run() returns at once when io_ has no work. Afterwards
  // the pending receive keeps it running.
  asio::post(strand_, [this] { receive_loop(); });
  thread_ = std::thread([this] {
    try {
      io_.run();
    } catch (...) {
    }
  });
}

QuicTestServer::~QuicTestServer() {
  // Close everything on the server thread first, so no connection outlives the socket.
  try {
    // run_on_server throws when the server thread does not answer in time, and a destructor must
    // not let that out; stopping and joining follow either way.
    run_on_server([this] {
      // The owner is going away: no close hook runs from here on.
      stopping_ = true;
      // Closing may wake the event handler, but that only posts retire, so conns_ is not changed
      // during this loop.
      for (auto& [index, c] : conns_) {
        if (!c->conn->closed()) c->conn->close(0, "");
      }
      std::error_code ec;
      socket_.cancel(ec);
    });
  } catch (...) {
  }
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

// Runs fn on the strand, so it never overlaps packet handling or a stream reader, and blocks until
// it has run. Call it from another thread: on the server thread, hooks included, it would wait for
// itself until the bound passes. Exceptions from fn are dropped, so the promise is still
// fulfilled.
void QuicTestServer::run_on_server(std::function<void()> fn) {
  std::promise<void> done;
  auto fut = done.get_future();
  asio::post(strand_, [&] {
    try {
      fn();
    } catch (...) {
    }
    done.set_value();
  });
  if (fut.wait_for(kWaitBound) != std::future_status::ready) throw std::runtime_error("server thread did not answer");
}

void QuicTestServer::notify() { cv_.notify_all(); }

void QuicTestServer::receive_loop() {
  auto buf = std::make_shared<std::array<std::uint8_t, 65536>>();
  auto from = std::make_shared<asio::ip::udp::endpoint>();
  // The handler holds buf and from, which must live until the receive completes. Only a cancelled
  // receive ends the loop; after any other error the next one is started.
  socket_.async_receive_from(asio::buffer(*buf), *from, [this, buf, from](const std::error_code& ec, std::size_t n) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) handle_packet(std::span<const std::uint8_t>(buf->data(), n), *from);
    receive_loop();
  });
}

void QuicTestServer::handle_packet(std::span<const std::uint8_t> pkt, const asio::ip::udp::endpoint& from) {
  {
    std::lock_guard lock(mutex_);
    ++packets_;
  }
  if (silent_) return;
  ngtcp2_version_cid vc{};
  // A short header does not carry the length of its connection ID, so the length our IDs have is
  // passed in. Packets that fail to decode are dropped unanswered.
  if (ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), ves::net::kCidLength) != 0) return;
  Bytes dcid(vc.dcid, vc.dcid + vc.dcidlen);
  std::shared_ptr<Conn> c;
  if (auto it = by_cid_.find(dcid); it != by_cid_.end()) {
    c = it->second;
  } else {
    auto pending = std::make_shared<std::vector<Bytes>>();
    // Weak: the connection holds this function, and must not keep itself alive through it.
    auto slot = std::make_shared<std::weak_ptr<Conn>>();
    // IDs can be announced while accept_server is still running, before there is a Conn to attach
    // them to. Those collect in pending and are entered below; later ones go straight into
    // by_cid_.
    auto reg = [this, pending, slot](Bytes cid) {
      if (auto conn = slot->lock()) {
        if (conn->retired) return;
        conn->cids.push_back(cid);
        by_cid_[std::move(cid)] = conn;
      } else {
        pending->push_back(std::move(cid));
      }
    };
    auto send = [this](std::span<const std::uint8_t> d, const asio::ip::udp::endpoint& to) {
      std::error_code e;
      socket_.send_to(asio::buffer(d.data(), d.size()), to, 0, e);
    };
    auto conn = ves::net::Connection::accept_server(strand_, config_, pkt, endpoint_, from, send, reg);
    if (!conn) return;
    c = std::make_shared<Conn>();
    c->conn = conn;
    *slot = c;
    c->cids = std::move(*pending);
    // The ID the client chose for its first packet is kept as well, so a repeat of that packet
    // finds this connection instead of opening a second.
    c->cids.push_back(dcid);
    for (auto& cid : c->cids) by_cid_[cid] = c;
    {
      // Index and record appear under one lock, so a thread that sees the new count also finds the
      // record.
      std::lock_guard lock(mutex_);
      c->index = accepted_++;
      records_.emplace(c->index, ServerRecord{});
    }
    conns_.emplace(c->index, c);
    std::weak_ptr<Conn> wc = c;
    conn->set_event_wake([this, wc] {
      // Datagrams are taken after the packet that carried them (see below). A close is
      // handled in a step of its own: this runs inside the connection's own code.
      auto self = wc.lock();
      // retiring makes sure the close is posted once, however often the wake comes after it.
      if (!self || self->retiring || !self->conn->closed()) return;
      self->retiring = true;
      asio::post(strand_, [this, self] { retire(self); });
    });
    // The stream reader: splits the stream into frames and answers through the hook.
    asio::co_spawn(
        strand_,
        [this, c]() -> asio::awaitable<void> {
          Bytes pending_bytes;
          std::array<std::uint8_t, 65536> buf{};
          for (;;) {
            auto r = co_await c->conn->read_stream(buf);
            if (r.error || r.fin) {
              std::lock_guard lock(mutex_);
              if (auto it = records_.find(c->index); it != records_.end()) {
                if (r.fin) it->second.stream_fin = true;
                if (r.error) it->second.stream_error = r.error;
              }
              notify();
              co_return;
            }
            pending_bytes.insert(pending_bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.size));
            std::size_t pos = 0;
            // Takes out as many whole frames as have arrived. With 2, 0, 0, 0, 65, 66, 5 pending,
            // len is 2 and 3 bytes follow the prefix, so 65, 66 is a frame and pos becomes 6; the
            // last 5 stays as the start of the next prefix.
            while (pending_bytes.size() - pos >= 4) {
              std::uint32_t len = 0;
              for (int i = 0; i < 4; ++i) len |= std::uint32_t(pending_bytes[pos + i]) << (8 * i);
              // pos still points at the prefix, so an incomplete frame is parsed again from its
              // start when more bytes arrive.
              if (pending_bytes.size() - pos - 4 < len) break;
              Bytes payload(pending_bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                            pending_bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4 + len));
              pos += 4 + len;
              std::vector<Bytes> replies;
              // Called without mutex_, so a hook may use record() or the counters. The payload is
              // moved into the record only afterwards.
              if (on_frame_ && !c->retired) replies = on_frame_(c->index, payload);
              {
                std::lock_guard lock(mutex_);
                auto it = records_.find(c->index);
                if (options_.keep_payloads && it != records_.end())
                  it->second.frames.push_back({Clock::now(), std::move(payload)});
                notify();
              }
              for (auto& rp : replies) c->conn->queue_stream(frame_bytes(rp));
            }
            pending_bytes.erase(pending_bytes.begin(), pending_bytes.begin() + static_cast<std::ptrdiff_t>(pos));
          }
        },
        asio::detached);
  }
  c->conn->on_packet(pkt);
  // Everything the packet changed goes into the record.
  std::vector<std::pair<Bytes, std::vector<Bytes>>> datagrams;
  // Drained before the lock is taken, for the same reason: the datagram hook runs in this loop.
  while (auto d = c->conn->take_datagram()) {
    std::vector<Bytes> replies;
    if (on_datagram_ && !c->retired) replies = on_datagram_(c->index, *d);
    for (auto& rp : replies) c->conn->send_datagram(std::move(rp));
    datagrams.emplace_back(std::move(*d), std::vector<Bytes>{});
  }
  std::lock_guard lock(mutex_);
  auto it = records_.find(c->index);
  if (it == records_.end()) return;
  auto& rec = it->second;
  rec.handshake_done = c->conn->handshake_done();
  if (!rec.client_params) rec.client_params = c->conn->peer_transport_params();
  if (options_.keep_payloads) {
    rec.packet_times.push_back(Clock::now());
    for (auto& d : datagrams) rec.datagrams.push_back({Clock::now(), std::move(d.first)});
  }
  // Taken once, at the first packet after which the close is known, so a stream end seen later
  // cannot alter fin_before_close.
  if (c->conn->peer_close() && !c->close_seen) {
    c->close_seen = true;
    rec.peer_close = c->conn->peer_close();
    rec.fin_before_close = c->conn->stream_fin_received();
  }
  rec.closed = c->conn->closed();
  notify();
}

// closed is recorded and waiters are woken before the hook runs; the connection is forgotten only
// after it. The caller's own shared_ptr keeps c alive through the erasures.
void QuicTestServer::retire(const std::shared_ptr<Conn>& c) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = records_.find(c->index); it != records_.end()) it->second.closed = true;
  }
  notify();
  if (stopping_) return;
  c->retired = true;
  if (on_close_) on_close_(c->index);
  if (!options_.forget_closed) return;
  // An ID that by now leads to another connection is left in place.
  for (const auto& cid : c->cids)
    if (auto it = by_cid_.find(cid); it != by_cid_.end() && it->second == c) by_cid_.erase(it);
  conns_.erase(c->index);
  std::lock_guard lock(mutex_);
  records_.erase(c->index);
}

// A connection not yet accepted, or already forgotten, counts as not matching, so the wait goes on
// until the bound. pred runs under mutex_ and must not call back into methods that lock it.
bool QuicTestServer::wait_for(std::size_t conn, const std::function<bool(const ServerRecord&)>& pred,
                              std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, bound, [&] {
    auto it = records_.find(conn);
    return it != records_.end() && pred(it->second);
  });
}

ServerRecord QuicTestServer::record(std::size_t conn) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(conn);
  return it != records_.end() ? it->second : ServerRecord{};
}

std::size_t QuicTestServer::packets_received() {
  std::lock_guard lock(mutex_);
  return packets_;
}

std::size_t QuicTestServer::connections() {
  std::lock_guard lock(mutex_);
  return accepted_;
}

// Counts records_, since conns_ belongs to the server thread. Without forget_closed, closed
// connections are counted too.
std::size_t QuicTestServer::held_connections() {
  std::lock_guard lock(mutex_);
  return records_.size();
}

// Use the pointer within the same step on the server thread; a later retire may drop the
// connection.
ves::net::Connection* QuicTestServer::held(std::size_t conn) {
  auto it = conns_.find(conn);
  return it == conns_.end() ? nullptr : it->second->conn.get();
}

void QuicTestServer::send_frame(std::size_t conn, const Bytes& payload) { send_raw(conn, frame_bytes(payload)); }

// Returns once the bytes are queued, not once the client has them. For a connection that is gone
// it does nothing.
void QuicTestServer::send_raw(std::size_t conn, Bytes bytes) {
  run_on_server([&] {
    if (auto* c = held(conn)) c->queue_stream(std::move(bytes));
  });
}

void QuicTestServer::finish_stream(std::size_t conn) {
  run_on_server([&] {
    if (auto* c = held(conn)) c->finish_stream();
  });
}

void QuicTestServer::send_datagram(std::size_t conn, Bytes payload) {
  run_on_server([&] {
    if (auto* c = held(conn)) c->send_datagram(std::move(payload));
  });
}

void QuicTestServer::send_datagrams(std::size_t conn, std::vector<Bytes> payloads) {
  run_on_server([&] {
    if (conn >= conns_.size()) return;
    for (auto& p : payloads) conns_[conn]->conn->queue_datagram(std::move(p));
    conns_[conn]->conn->send_queued();
  });
}

void QuicTestServer::close_connection(std::size_t conn, std::uint64_t code, std::string reason) {
  run_on_server([&] {
    if (auto* c = held(conn)) c->close(code, reason);
  });
}

void QuicTestServer::burst_then_close(std::size_t conn, std::vector<Bytes> datagrams, std::vector<Bytes> frames,
                                      std::uint64_t code, std::string reason) {
  run_on_server([&] {
    auto* held_conn = held(conn);
    if (held_conn == nullptr) return;
    auto& c = *held_conn;
    for (auto& d : datagrams) c.send_datagram(std::move(d));
    for (auto& f : frames) c.queue_stream(frame_bytes(f));
    c.close(code, reason);
  });
}

void QuicTestServer::stall(std::size_t conn) {
  run_on_server([&] {
    if (auto* c = held(conn)) c->set_stalled(true);
  });
}

void QuicTestServer::go_silent() {
  // silent_ has no lock, so it is set on the thread that reads it. Only incoming packets are
  // dropped; the send actions still reach their connections.
  run_on_server([&] { silent_ = true; });
}

}  // namespace ves::testing
