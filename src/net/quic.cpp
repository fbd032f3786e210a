/*
 * Runs QUIC connections over ngtcp2 and GnuTLS, each with a stream and unreliable datagrams: a
 * client that accepts the server by the hash of its certificate, and a server side that is handed
 * its packets. Incoming packets go through read_packet into ngtcp2, whose callbacks fill buffers,
 * set flags and notify two signals that the waiting coroutines sleep on. after_receive then either
 * flushes or holds the acknowledgement back for a while; flush builds the ordinary outgoing
 * packets and ends by setting the single timer again. No lock guards this state, so all calls on a
 * connection must run on its strand. mark_closed ends a connection once, keeps the first reason
 * given and wakes every waiter.
 */
#include "net/quic.hpp"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#if defined(__linux__)
#include <sys/socket.h>
#endif

namespace ves::net {
namespace {

// TLS 1.3 only, GnuTLS's default algorithms otherwise; QUIC forbids the compatibility mode.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
// Largest UDP payload we build; ngtcp2 never asks for more than its path limit (1452).
constexpr std::size_t kPacketBuffer = 1500;
// Packets written in one go before the strand is yielded to the other tasks.
constexpr std::size_t kPacketsPerFlush = 256;
// Room for one received datagram: more than the largest UDP payload we announce.
constexpr std::size_t kReceiveSlot = 2'048;

void random_bytes(std::uint8_t* dest, std::size_t len) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, len) != 0) {
    // gnutls_rnd fails only when the system's generator is unusable; fall back to nonce
    // strength, which still serves connection IDs.
    (void)gnutls_rnd(GNUTLS_RND_NONCE, dest, len);
  }
}

// The result points into `ep` and owns nothing, so the endpoint must outlive every path built from
// it; the callers pass the connection's own local_ and remote_. The const_cast is there because
// ngtcp2's address field is not const.
ngtcp2_addr make_addr(const asio::ip::udp::endpoint& ep) {
  ngtcp2_addr a{};
  a.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(ep.data()));
  a.addrlen = static_cast<ngtcp2_socklen>(ep.size());
  return a;
}

// QUIC's transport error codes 0x0-0x10, by their protocol names.
constexpr std::array<std::string_view, 17> kTransportErrors = {
    "NO_ERROR", "INTERNAL_ERROR", "CONNECTION_REFUSED", "FLOW_CONTROL_ERROR", "STREAM_LIMIT_ERROR",
    "STREAM_STATE_ERROR", "FINAL_SIZE_ERROR", "FRAME_ENCODING_ERROR", "TRANSPORT_PARAMETER_ERROR",
    "CONNECTION_ID_LIMIT_ERROR", "PROTOCOL_VIOLATION", "INVALID_TOKEN", "APPLICATION_ERROR",
    "CRYPTO_BUFFER_EXCEEDED", "KEY_UPDATE_ERROR", "AEAD_LIMIT_REACHED", "NO_VIABLE_PATH"};

// Transport codes 0x100-0x1ff carry a TLS alert in their low byte.
constexpr std::uint64_t kCryptoErrorBase = 0x100;

// Totals for the whole process, added up over all connections. They are atomic because connections
// on different strands may count at the same moment; relaxed order is enough since no other data
// is published through them.
std::atomic<std::uint64_t> g_packets_sent{0};
// Raised in flush when the call that finished a packet put no new datagram, stream bytes or FIN
// into it, as with a bare acknowledgement or a window update.
std::atomic<std::uint64_t> g_control_only_sent{0};

}  // namespace

// The two loads are independent, so a packet sent between them may show in one number and not yet
// in the other.
PacketCounts packet_counts() noexcept {
  return {g_packets_sent.load(std::memory_order_relaxed), g_control_only_sent.load(std::memory_order_relaxed)};
}

// Looks the alert up by its number: 48 gives "unknown_ca (TLS alert 48)", while 41, which the
// table does not list, gives just "TLS alert 41".
std::string tls_alert_text(std::uint8_t alert) {
  struct Named {
    std::uint8_t code;
    std::string_view name;
  };
  static constexpr Named kAlerts[] = {
      {0, "close_notify"}, {10, "unexpected_message"}, {20, "bad_record_mac"}, {22, "record_overflow"},
      {40, "handshake_failure"}, {42, "bad_certificate"}, {43, "unsupported_certificate"},
      {44, "certificate_revoked"}, {45, "certificate_expired"}, {46, "certificate_unknown"},
      {47, "illegal_parameter"}, {48, "unknown_ca"}, {49, "access_denied"}, {50, "decode_error"},
      {51, "decrypt_error"}, {70, "protocol_version"}, {71, "insufficient_security"}, {80, "internal_error"},
      {86, "inappropriate_fallback"}, {90, "user_canceled"}, {109, "missing_extension"},
      {110, "unsupported_extension"}, {112, "unrecognized_name"}, {113, "bad_certificate_status_response"},
      {115, "unknown_psk_identity"}, {116, "certificate_required"}, {120, "no_application_protocol"}};
  const std::string number = "TLS alert " + std::to_string(alert);
  for (const auto& a : kAlerts) {
    if (a.code == alert) return std::string(a.name) + " (" + number + ")";
  }
  return number;
}

std::string peer_close_text(const PeerClose& pc) {
  std::string t;
  // Application codes are numbered apart from transport codes, so this test comes first:
  // application code 2 must not be reported as CONNECTION_REFUSED.
  if (pc.application) {
    t = "peer closed the connection with application code " + std::to_string(pc.code);
  } else if (pc.code >= kCryptoErrorBase && pc.code < kCryptoErrorBase + 0x100) {
    // The alert is what remains after the base is taken off: code 0x130 leaves 0x30, which is 48,
    // and reads "unknown_ca (TLS alert 48)". The range test above keeps the cast to one byte from
    // losing anything.
    t = "peer refused the TLS handshake: " + tls_alert_text(static_cast<std::uint8_t>(pc.code - kCryptoErrorBase));
  } else {
    t = "peer closed the connection with transport code " + std::to_string(pc.code);
    // The table is indexed by the code itself, so 2 adds " CONNECTION_REFUSED"; a code of 17 or
    // more has no entry and stays a bare number.
    if (pc.code < kTransportErrors.size()) t += " " + std::string(kTransportErrors[pc.code]);
  }
  if (!pc.reason.empty()) t += " (" + pc.reason + ")";
  return t;
}

namespace {
}  // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<const CryptoProvider> default_crypto_provider() {
  return std::make_shared<const CryptoProvider>(CryptoProvider{kPriority});
}

// Hashes the DER bytes exactly as presented. A SHA-256 digest has 32 bytes, the size of a Pin, so
// it is written straight into the result.
Pin certificate_fingerprint(std::span<const std::uint8_t> der) {
  Pin out{};
  gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  (void)gnutls_hash_fast(GNUTLS_DIG_SHA256, d.data, d.size, out.data());
  return out;
}

// One match among the pins is enough, which lets several certificates be accepted at once. With an
// empty list every certificate is refused. Names, dates and issuers are not looked at.
bool PinnedVerifier::verify_end_entity(std::span<const std::uint8_t> der) const {
  const Pin fp = certificate_fingerprint(der);
  for (const auto& p : pins_) {
    if (p == fp) return true;
  }
  return false;
}

// Each byte becomes two lower-case digits, high half first, so 0xAF gives "af". A missing provider
// shows as an empty priority.
std::string PinnedVerifier::describe() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "PinnedVerifier { pins: [";
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    if (i) s += ", ";
    for (auto b : pins_[i]) {
      s += kHex[b >> 4];
      s += kHex[b & 15];
    }
  }
  s += "], provider: CryptoProvider { priority: \"";
  s += provider_ ? provider_->priority : std::string();
  s += "\" } }";
  return s;
}

namespace {

// Gives null and fills `error` on failure. The custom deleter frees the credentials with the last
// reference, so a config and the connections made from it can share them in any order of
// destruction.
std::shared_ptr<gnutls_certificate_credentials_st> make_credentials(std::string& error) {
  gnutls_certificate_credentials_t cred = nullptr;
  const int rv = gnutls_certificate_allocate_credentials(&cred);
  if (rv != 0) {
    error = gnutls_strerror(rv);
    return nullptr;
  }
  return std::shared_ptr<gnutls_certificate_credentials_st>(cred, gnutls_certificate_free_credentials);
}

}  // namespace

std::expected<ClientConfig, NetError> client_config(std::vector<Pin> pins, std::string alpn,
                                                    TransportSettings settings) {
  ClientConfig cfg;
  cfg.provider = default_crypto_provider();
  // Check that the provider can serve TLS 1.3 before anything is built on it.
  gnutls_priority_t prio = nullptr;
  // GnuTLS reports where a bad priority string went wrong through this pointer; the error text
  // alone is passed on.
  const char* err_pos = nullptr;
  if (int rv = gnutls_priority_init(&prio, cfg.provider->priority.c_str(), &err_pos); rv != 0) {
    return std::unexpected(NetError::tls(gnutls_strerror(rv)));
  }
  // The parsed object was just a trial. start_client hands the same string to its own session
  // later, so nothing needs to be kept here.
  gnutls_priority_deinit(prio);
  std::string error;
  cfg.credentials = make_credentials(error);
  if (!cfg.credentials) return std::unexpected(NetError::tls(error));
  // No trust store is loaded and no chain check is requested: the pin is the only check.
  gnutls_certificate_set_verify_function(cfg.credentials.get(), Connection::verify_callback);
  cfg.verifier = std::make_shared<const PinnedVerifier>(std::move(pins), cfg.provider);
  // ALPN sends each name behind a one-byte length and does not allow an empty one, so 1 to 255
  // bytes can be represented.
  if (alpn.empty() || alpn.size() > 255) return std::unexpected(NetError::tls("invalid application protocol"));
  cfg.alpn = std::move(alpn);
  cfg.settings = settings;
  return cfg;
}

std::expected<ServerConfig, NetError> server_config(std::string_view cert_pem, std::string_view key_pem,
                                                    std::vector<std::string> alpn) {
  ServerConfig cfg;
  cfg.provider = default_crypto_provider();
  std::string error;
  cfg.credentials = make_credentials(error);
  if (!cfg.credentials) return std::unexpected(NetError::tls(error));
  // The views need not end in a null byte because each datum carries its own length. The casts
  // remove const to fit GnuTLS's struct.
  gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(cert_pem.data())),
                   static_cast<unsigned>(cert_pem.size())};
  gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                   static_cast<unsigned>(key_pem.size())};
  // Success may be reported as a non-negative index rather than 0, so a negative value is the
  // error test here, unlike the `!= 0` used for other GnuTLS calls.
  if (int rv = gnutls_certificate_set_x509_key_mem2(cfg.credentials.get(), &c, &k, GNUTLS_X509_FMT_PEM, nullptr, 0);
      rv < 0) {
    return std::unexpected(NetError::tls(gnutls_strerror(rv)));
  }
  cfg.alpn = std::move(alpn);
  return cfg;
}

// ---------------------------------------------------------------------------------------------

std::expected<Endpoint, NetError> client_endpoint(const Strand& strand, const asio::ip::udp::endpoint& server) {
  // Hands the overload below a plain bind, wrapped so that Asio's error out-parameter becomes the
  // returned code which that overload tests.
  return client_endpoint(strand, server, [](asio::ip::udp::socket& s, const asio::ip::udp::endpoint& at) {
    std::error_code ec;
    s.bind(at, ec);
    return ec;
  });
}

std::expected<Endpoint, NetError> client_endpoint(const Strand& strand, const asio::ip::udp::endpoint& server,
                                                  const BindFn& bind) {
  // The unspecified address of the server's own family: an IPv4 socket cannot reach an IPv6
  // server, nor the other way round.
  const auto proto = server.protocol();
  // Port 0 lets the system pick a free port.
  const asio::ip::udp::endpoint any = proto == asio::ip::udp::v6()
                                          ? asio::ip::udp::endpoint(asio::ip::address_v6::any(), 0)
                                          : asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0);
  std::error_code last;
  // A failed attempt throws its socket away and the second starts with a new one, so no
  // half-configured socket is reused. When both fail, the error of the second is the one reported.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto socket = std::make_shared<asio::ip::udp::socket>(strand);
    std::error_code ec;
    socket->open(proto, ec);
    if (!ec) ec = bind(*socket, any);
    if (!ec) {
      // Reading relies on this mode: the portable receive path calls receive_from until it reports
      // that nothing is waiting, and a blocking socket would halt the strand there. Sending must
      // not block the strand either.
      socket->non_blocking(true, ec);
      if (!ec) return Endpoint{std::move(socket)};
    }
    last = ec;
  }
  return std::unexpected(NetError::io(last.message()));
}

// ---------------------------------------------------------------------------------------------

asio::awaitable<void> Signal::wait() {
  // Parks the coroutine by storing its handler in waiter_. There is room for one handler, so two
  // coroutines must not wait on the same signal at once. A notify that finds no waiter is not
  // remembered, so callers test their condition first and wait in a loop; nothing can slip in
  // between while both sides run on the strand.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) { waiter_ = [h = std::move(handler)]() mutable { std::move(h)(); }; }, asio::use_awaitable);
}

asio::awaitable<void> Signal::wait_until(std::chrono::steady_clock::time_point tp) {
  // The largest time point stands for "no deadline", and then the timer is not touched at all.
  if (tp == std::chrono::steady_clock::time_point::max()) {
    co_await wait();
    co_return;
  }
  timer_.expires_at(tp);
  // Running out of time looks the same to the waiter as any other notify, so the caller must
  // compare the clock itself. An expiry already queued when the cancel below runs still arrives
  // without an error and may wake a later wait early; the callers' loops absorb that.
  timer_.async_wait([this](const std::error_code& ec) {
    if (!ec) notify();
  });
  co_await wait();
  timer_.cancel();
}

// The waiter is posted, not run here, because notify is called from inside ngtcp2 callbacks: a
// coroutine resumed on the spot could flush and so re-enter ngtcp2 in the middle of a call.
// Several notifies before the waiter runs count as one, since the first takes it out.
void Signal::notify() {
  if (!waiter_) return;
  auto resume = std::move(waiter_);
  waiter_ = nullptr;
  asio::post(strand_, std::move(resume));
}

// Resumes on the caller's own stack, with no trip through the strand's queue, so it must not be
// called from within an ngtcp2 callback. The waiter is cleared beforehand because the resumed
// coroutine may wait again at once and store a new handler, which clearing afterwards would erase.
void Signal::resume_here() {
  if (!waiter_) return;
  auto resume = std::move(waiter_);
  waiter_ = nullptr;
  resume();
}

// The C callbacks: each catches everything, a fault never crosses into ngtcp2.
struct Connection::Callbacks {
  // The pointer is the raw `this` given to ngtcp2 at creation and stored in conn_ref_; it holds no
  // reference, so the Connection must outlive both the ngtcp2 connection and the TLS session.
  static Connection* self(void* user_data) { return static_cast<Connection*>(user_data); }

  // Appends the bytes to rx_buf_ and wakes the reader. The flow-control credit for them is not
  // returned here but in read_stream, once they are consumed, so a slow reader holds the peer back
  // and the unread bytes stay within the window we granted.
  static int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                              const std::uint8_t* data, std::size_t datalen, void* user_data, void*) {
    try {
      Connection* c = self(user_data);
      // The server side adopts the client's first bidirectional stream as the stream.
      if (c->is_server_ && c->stream_id_ < 0 && ngtcp2_is_bidi_stream(stream_id) &&
          !ngtcp2_conn_is_local_stream(conn, stream_id)) {
        c->stream_id_ = stream_id;
      }
      // Makes the after_receive that follows flush at once instead of holding the acknowledgement.
      // It is set before the stream is checked, so credit given back for an ignored stream goes
      // out promptly too.
      c->answer_now_ = true;
      if (stream_id != c->stream_id_) {
        // Streams we never read: take the bytes and give the credit back at once.
        ngtcp2_conn_extend_max_stream_offset(conn, stream_id, datalen);
        ngtcp2_conn_extend_max_offset(conn, datalen);
        return 0;
      }
      // Drops the part already read once it is at least half of the buffer: with 1,000 bytes held
      // and 500 read, the first 500 go and 500 are moved. A move therefore never copies more bytes
      // than it frees, which keeps the cost per byte constant.
      if (c->rx_pos_ > 0 && c->rx_pos_ * 2 >= c->rx_buf_.size()) {
        c->rx_buf_.erase(c->rx_buf_.begin(), c->rx_buf_.begin() + static_cast<std::ptrdiff_t>(c->rx_pos_));
        c->rx_pos_ = 0;
      }
      c->rx_buf_.insert(c->rx_buf_.end(), data, data + datalen);
      c->rx_total_ += datalen;
      if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) c->rx_fin_ = true;
      c->rx_signal_.notify();
      return 0;
    } catch (...) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }

  // ngtcp2 sends lost data again from the memory it was given, so chunks must stay in tx_chunks_
  // at unchanged addresses until they are acknowledged. This callback is where they are let go.
  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                                      std::uint64_t datalen, void* user_data, void*) {
    try {
      Connection* c = self(user_data);
      if (stream_id != c->stream_id_) return 0;
      c->tx_acked_ = std::max(c->tx_acked_, offset + datalen);
      // The FIN is acknowledged with the range that carried it: a zero-length frame of its own,
      // or the last bytes when they went out together with it.
      if (c->fin_sent_ && offset + datalen == c->tx_end_ && (datalen == 0 || c->fin_with_data_)) c->fin_acked_ = true;
      // A chunk goes when its last byte is acknowledged. With chunks covering 0-99 and 100-149 and
      // 120 bytes acknowledged, the first is freed and the second stays whole.
      while (!c->tx_chunks_.empty() &&
             c->tx_chunks_.front().start + c->tx_chunks_.front().data.size() <= c->tx_acked_) {
        c->tx_chunks_.pop_front();
      }
      c->tx_signal_.notify();  // posts the waiter, which allocates
      return 0;
    } catch (...) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }

  // Called when ngtcp2 is done with the stream. Without an application code no error text is set
  // and the mere fact of closing is recorded, which wait_stream_acked accepts once our FIN has
  // been sent.
  static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code,
                          void* user_data, void*) {
    try {
      Connection* c = self(user_data);
      if (stream_id != c->stream_id_) return 0;
      c->stream_closed_ = true;
      c->answer_now_ = true;
      if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) {
        const std::string t = "stream closed with code " + std::to_string(app_error_code);
        // A half that had already finished properly keeps its good result, and an error noted
        // earlier keeps its text; the same holds for the sending half below.
        if (!c->rx_fin_ && !c->rx_error_) c->rx_error_ = t;
        if (!c->fin_sent_ && !c->tx_error_) c->tx_error_ = t;
      }
      c->rx_signal_.notify();
      c->tx_signal_.notify();
      return 0;
    } catch (...) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }

  // One half of the stream failed at the peer's request: the first error text stays.
  static int half_failed(void* user_data, std::int64_t stream_id, bool receiving, const char* what,
                         std::uint64_t app_error_code) {
    try {
      Connection* c = self(user_data);
      if (stream_id != c->stream_id_) return 0;
      c->answer_now_ = true;
      // A reset ends what the peer sends to us, a stop request ends what we send to it. The halves
      // fail separately, so the other one can carry on.
      auto& error = receiving ? c->rx_error_ : c->tx_error_;
      if (!error) error = std::string(what) + std::to_string(app_error_code);
      (receiving ? c->rx_signal_ : c->tx_signal_).notify();
      return 0;
    } catch (...) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }

  static int stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t app_error_code,
                          void* user_data, void*) {
    return half_failed(user_data, stream_id, true, "stream reset by peer with code ", app_error_code);
  }

  static int stream_stop_sending(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t app_error_code,
                                 void* user_data, void*) {
    return half_failed(user_data, stream_id, false, "stream stopped by peer with code ", app_error_code);
  }

  static int handshake_completed(ngtcp2_conn*, void* user_data) {
    try {
      Connection* c = self(user_data);
      if (!c->is_server_) {
        // GnuTLS does not make the client refuse a server that chose no protocol or another
        // one, so the choice is checked here.
        gnutls_datum_t proto{};
        // The names must match byte for byte. GnuTLS returns an error when no protocol was
        // selected, which counts as disagreement.
        const bool agreed = gnutls_alpn_get_selected_protocol(c->session_, &proto) == 0 &&
                            std::string_view(reinterpret_cast<const char*>(proto.data), proto.size) == c->alpn_;
        if (!agreed) {
          // Set before the failing return, because fail prefers this text to ngtcp2's general
          // message for a failed callback.
          c->failure_text_ = "no application protocol agreed with the server";
          return NGTCP2_ERR_CALLBACK_FAILURE;
        }
      }
      c->handshake_done_ = true;
      // A server's handshake is confirmed when it completes; ngtcp2 calls the confirmation
      // back on clients only (when HANDSHAKE_DONE arrives).
      if (c->is_server_) c->handshake_confirmed_ = true;
      c->tx_signal_.notify();
      return 0;
    } catch (...) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }

  static int handshake_confirmed(ngtcp2_conn*, void* user_data) {
    try {
      Connection* c = self(user_data);
      c->handshake_confirmed_ = true;
      c->tx_signal_.notify();
      return 0;
    } catch (...) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }

  // answer_now_ is deliberately left alone, unlike for stream data: a datagram by itself does not
  // call for an immediate answer, and that is what allows after_receive to hold its
  // acknowledgement.
  static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t datalen,
                           void* user_data) {
    try {
      Connection* c = self(user_data);
      // A datagram larger than the whole buffer is dropped before it is stored; otherwise the loop
      // below would throw out everything queued and then this one as well.
      if (datalen > c->datagram_buffer_) return 0;
      c->dgram_rx_.emplace_back(data, data + datalen);
      c->dgram_rx_bytes_ += datalen;
      // A full buffer drops the oldest datagrams: they are the stalest.
      while (c->dgram_rx_bytes_ > c->datagram_buffer_) {
        c->dgram_rx_bytes_ -= c->dgram_rx_.front().size();
        c->dgram_rx_.pop_front();
      }
      // Runs directly inside an ngtcp2 callback, so the function must merely pass a notification
      // on and must not call back into the connection.
      if (c->event_wake_) c->event_wake_();
      return 0;
    } catch (...) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }

  // Nothing is sent from here. The packet that raised the limit is followed by after_receive,
  // where sending_wanted sees the unacknowledged stream bytes and causes the flush; the signal is
  // for a writer that waits for room.
  static int extend_max_stream_data(ngtcp2_conn*, std::int64_t, std::uint64_t, void* user_data, void*) {
    try {
      self(user_data)->tx_signal_.notify();
      return 0;
    } catch (...) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }

  static void rand(std::uint8_t* dest, std::size_t destlen, const ngtcp2_rand_ctx*) { random_bytes(dest, destlen); }

  // Each new ID is announced through register_cid_, so that whoever distributes packets by
  // connection ID can bring later ones here. start_client sets no such function, because the
  // client reads its socket itself.
  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                                   void* user_data) {
    try {
      random_bytes(cid->data, cidlen);
      cid->datalen = cidlen;
      random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
      Connection* c = self(user_data);
      if (c->register_cid_) c->register_cid_(Bytes(cid->data, cid->data + cidlen));
      return 0;
    } catch (...) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }

  // Reads conn_ at the time of the call, so the reference can be prepared in the constructor,
  // before the ngtcp2 connection exists.
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return self(ref->user_data)->conn_; }

  // The two sides differ in how the handshake begins: the server derives its keys from the
  // client's first packet, while the client produces that packet and must be able to handle a
  // Retry. Entries not filled in stay null.
  static ngtcp2_callbacks make(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.handshake_completed = handshake_completed;
    cb.handshake_confirmed = handshake_confirmed;
    cb.recv_stream_data = recv_stream_data;
    cb.acked_stream_data_offset = acked_stream_data_offset;
    cb.stream_close = stream_close;
    cb.stream_reset = stream_reset;
    cb.stream_stop_sending = stream_stop_sending;
    cb.recv_datagram = recv_datagram;
    cb.extend_max_stream_data = extend_max_stream_data;
    cb.rand = rand;
    cb.get_new_connection_id = get_new_connection_id;
    return cb;
  }
};


// GnuTLS calls this during the handshake; 0 accepts the peer and anything else aborts. A reason
// left in failure_text_ later replaces the general TLS message. Exceptions are turned into a
// refusal because they must not unwind through C code.
int Connection::verify_callback(gnutls_session_t session) {
  try {
    // The session pointer is ngtcp2's connection reference, whose user data is the Connection.
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    if (ref == nullptr) return GNUTLS_E_CERTIFICATE_ERROR;
    auto* c = static_cast<Connection*>(ref->user_data);
    unsigned count = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
    // A connection without a verifier is refused just like a peer without a certificate, so
    // leaving out the verifier cannot turn the check off.
    if (certs == nullptr || count == 0 || !c->verifier_) {
      c->failure_text_ = "invalid peer certificate: no certificate presented";
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    // The first entry is the peer's own certificate; any others it sent along are ignored.
    if (c->verifier_->verify_end_entity(std::span<const std::uint8_t>(certs[0].data, certs[0].size))) return 0;
    c->failure_text_ = "invalid peer certificate: application verification failure";
    return GNUTLS_E_CERTIFICATE_ERROR;
  } catch (...) {
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
}

// conn_ref_ stores the address of this object, so a Connection must stay where it was created;
// both factories build it on the heap and share it by pointer.
Connection::Connection(const Strand& strand)
    : strand_(strand), expiry_timer_(strand), tx_signal_(strand), rx_signal_(strand) {
  conn_ref_.get_conn = Callbacks::get_conn;
  conn_ref_.user_data = this;
}

Connection::~Connection() {
  // A connection dropped without an explicit close still tells the peer, so it is not left
  // waiting out its idle timeout.
  try {
    release();
  } catch (...) {
  }
  // Either may still be null when start_client or accept_server gave up half way through.
  if (conn_) ngtcp2_conn_del(conn_);
  if (session_) gnutls_deinit(session_);
}

// Uses the same clock and epoch as the Asio timer, which is why arm_timer can turn an ngtcp2
// deadline straight back into a time point.
std::uint64_t Connection::now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

namespace {

// Both structs are first reset to ngtcp2's defaults, so callers must make their own changes, such
// as the stream counts, after this call. The idle time also bounds the handshake.
void base_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params, std::uint64_t now,
                   std::chrono::milliseconds idle) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now;
  settings.log_printf = nullptr;
  settings.handshake_timeout = static_cast<ngtcp2_duration>(idle.count()) * NGTCP2_MILLISECONDS;
  // Every ack-eliciting packet makes the acknowledgement ride on the next packet written;
  // when a packet with nothing else is worth sending is decided here (after_receive), not by
  // ngtcp2's count of two.
  settings.ack_thresh = 1;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_stream_data_uni = kStreamWindow;
  params.initial_max_data = kConnectionWindow;
  // ngtcp2 counts in nanoseconds: an idle time of 10,000 ms becomes 10,000,000,000.
  params.max_idle_timeout = static_cast<ngtcp2_duration>(idle.count()) * NGTCP2_MILLISECONDS;
  params.max_datagram_frame_size = kMaxDatagramFrameSize;
  params.max_udp_payload_size = kMaxUdpPayload;
  params.max_ack_delay = static_cast<ngtcp2_duration>(kMaxAckDelay.count()) * NGTCP2_MILLISECONDS;
}

}  // namespace

// Builds the QUIC connection and then its TLS session, ties the two together, starts receiving and
// sends the first packet. It returns before the handshake has finished; handshake() waits for
// that. Each failure on the way returns an error and the half-built connection is destroyed.
std::expected<std::shared_ptr<Connection>, NetError> Connection::start_client(
    const Strand& strand, const Endpoint& endpoint, const asio::ip::udp::endpoint& server,
    const ClientConfig& config) {
  if (!endpoint.socket) return std::unexpected(NetError::connect("no endpoint"));
  if (endpoint.socket->local_endpoint().protocol() != server.protocol()) {
    return std::unexpected(NetError::connect("address family of the endpoint does not match the server"));
  }
  std::shared_ptr<Connection> c(new Connection(strand));
  c->socket_ = endpoint.socket;
  c->remote_ = server;
  std::error_code ec;
  // read_packet passes this same stored address back with each packet, so ngtcp2 sees one
  // unchanging path.
  c->local_ = endpoint.socket->local_endpoint(ec);
  if (ec) return std::unexpected(NetError::connect(ec.message()));
  c->verifier_ = config.verifier;
  c->credentials_ = config.credentials;
  c->alpn_ = config.alpn;
  c->datagram_buffer_ = config.settings.datagram_buffer;
  c->write_stall_bound_ = config.settings.idle_timeout;
  auto socket = endpoint.socket;
  // The lambda holds its own reference to the socket, so the socket stays open for as long as the
  // connection can send through it.
  c->send_ = [socket](std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to) {
    std::error_code e;
    // Non-blocking: a full socket buffer loses the packet, which QUIC recovers like any loss.
    socket->send_to(asio::buffer(data.data(), data.size()), to, 0, e);
  };

  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = kCidLength;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = kCidLength;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_path path{make_addr(c->local_), make_addr(c->remote_), nullptr};
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  base_settings(settings, params, now_ns(), config.settings.idle_timeout);
  // A transport parameter limits the other side, so these are the numbers of streams the server
  // may open, not the client.
  params.initial_max_streams_bidi = kServerBidiStreams;
  params.initial_max_streams_uni = kServerUniStreams;
  const ngtcp2_callbacks cb = Callbacks::make(false);
  if (int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                      nullptr, c.get());
      rv != 0) {
    c->conn_ = nullptr;
    c->closed_ = true;
    return std::unexpected(NetError::connect(ngtcp2_strerror(rv)));
  }
  // Regular pings stop a quiet connection from running into the idle timeout, so the interval has
  // to be shorter than that timeout to have an effect. accept_server sets none.
  ngtcp2_conn_set_keep_alive_timeout(c->conn_,
                                     static_cast<ngtcp2_duration>(config.settings.keep_alive.count()) * NGTCP2_MILLISECONDS);

  auto tls_fail = [&](int rv) {
    // With the flag set, flush and close return at once, so nothing is written through a session
    // that was not completely set up.
    c->closed_ = true;
    return std::unexpected(NetError::tls(gnutls_strerror(rv)));
  };
  gnutls_session_t s = nullptr;
  // QUIC leaves out TLS's EndOfEarlyData message, hence the extra flag.
  if (int rv = gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA); rv != 0) return tls_fail(rv);
  // Stored at once, so that the destructor frees the session on every later error path.
  c->session_ = s;
  const std::string prio = config.provider ? config.provider->priority : kPriority;
  if (int rv = gnutls_priority_set_direct(s, prio.c_str(), nullptr); rv != 0) return tls_fail(rv);
  if (int rv = ngtcp2_crypto_gnutls_configure_client_session(s); rv != 0) {
    c->closed_ = true;
    return std::unexpected(NetError::tls("the QUIC crypto helper refused the session"));
  }
  if (int rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, config.credentials.get()); rv != 0) return tls_fail(rv);
  // Two readers depend on this pointer: ngtcp2's crypto helper, which finds the connection through
  // get_conn, and verify_callback. It must be in place before the first flush starts the
  // handshake.
  gnutls_session_set_ptr(s, &c->conn_ref_);
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(c->alpn_.data()), static_cast<unsigned>(c->alpn_.size())};
  if (int rv = gnutls_alpn_set_protocols(s, &proto, 1, GNUTLS_ALPN_MANDATORY); rv != 0) return tls_fail(rv);
  // The same fixed name is sent whatever the address is; verify_callback does not compare it with
  // anything.
  if (int rv = gnutls_server_name_set(s, GNUTLS_NAME_DNS, kServerName.data(), kServerName.size()); rv != 0) {
    return tls_fail(rv);
  }
  ngtcp2_conn_set_tls_native_handle(c->conn_, s);

  // The loop receives a weak reference, so it does not keep the connection alive after its owners
  // let go.
  asio::co_spawn(strand, receive_loop(c, endpoint.socket), asio::detached);
  // Sends the client's first handshake packet and arms the timer that would repeat it after a
  // loss.
  c->flush();
  return c;
}

// Builds a connection from a client's first packet, of which the header alone is examined here.
// The caller still has to pass the same packet to on_packet, or the handshake does not begin.
// Gives null when the packet cannot start a connection or when the setup fails.
std::shared_ptr<Connection> Connection::accept_server(const Strand& strand, const ServerConfig& config,
                                                      std::span<const std::uint8_t> packet,
                                                      const asio::ip::udp::endpoint& local,
                                                      const asio::ip::udp::endpoint& remote, SendFn send,
                                                      std::function<void(Bytes)> register_cid) {
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return nullptr;
  std::shared_ptr<Connection> c(new Connection(strand));
  c->is_server_ = true;
  c->local_ = local;
  c->remote_ = remote;
  c->send_ = std::move(send);
  c->register_cid_ = std::move(register_cid);
  c->credentials_ = config.credentials;

  ngtcp2_cid scid{};
  scid.datalen = kCidLength;
  random_bytes(scid.data, scid.datalen);
  // This is the ID the client will use from our first reply on, so it must be registered before
  // anything is sent. Later IDs are registered by get_new_connection_id.
  if (c->register_cid_) c->register_cid_(Bytes(scid.data, scid.data + scid.datalen));
  ngtcp2_path path{make_addr(c->local_), make_addr(c->remote_), nullptr};
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  base_settings(settings, params, now_ns(), config.idle_timeout);
  params.initial_max_streams_bidi = 4;
  params.initial_max_streams_uni = 4;
  params.max_datagram_frame_size = config.max_datagram_frame_size;
  // Replaces the shared default for streams opened by the peer, which on this side includes the
  // one the client opens and recv_stream_data adopts.
  params.initial_max_stream_data_bidi_remote = config.stream_window;
  // The client compares this parameter with the ID it first chose and gives up the handshake if
  // they differ.
  params.original_dcid = hd.dcid;
  // The token below is sent to the client only when this flag is set.
  params.stateless_reset_token_present = 1;
  random_bytes(params.stateless_reset_token, NGTCP2_STATELESS_RESET_TOKENLEN);
  const ngtcp2_callbacks cb = Callbacks::make(true);
  if (ngtcp2_conn_server_new(&c->conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr,
                             c.get()) != 0) {
    c->conn_ = nullptr;
    c->closed_ = true;
    return nullptr;
  }
  gnutls_session_t s = nullptr;
  if (gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA) != 0) {
    c->closed_ = true;
    return nullptr;
  }
  c->session_ = s;
  // The entries point into config.alpn, so the config must stay unchanged until the list has been
  // handed over below.
  std::vector<gnutls_datum_t> protos;
  for (auto& p : config.alpn) {
    protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(p.data())), static_cast<unsigned>(p.size())});
  }
  // The steps run from left to right and the first failure skips the rest. With an empty list no
  // protocol is set at all; otherwise the server's order of preference decides, and alpn_mandatory
  // tells whether a client without a common protocol is turned away.
  if (gnutls_priority_set_direct(s, config.provider->priority.c_str(), nullptr) != 0 ||
      ngtcp2_crypto_gnutls_configure_server_session(s) != 0 ||
      gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, config.credentials.get()) != 0 ||
      (!protos.empty() &&
       gnutls_alpn_set_protocols(s, protos.data(), static_cast<unsigned>(protos.size()),
                                 GNUTLS_ALPN_SERVER_PRECEDENCE | (config.alpn_mandatory ? GNUTLS_ALPN_MANDATORY : 0)) !=
           0)) {
    c->closed_ = true;
    return nullptr;
  }
  gnutls_session_set_ptr(s, &c->conn_ref_);
  ngtcp2_conn_set_tls_native_handle(c->conn_, s);
  return c;
}

namespace {

// Takes the packets waiting on a non-blocking socket into `batch`, in arrival order, without
// waiting. On Linux one recvmmsg takes up to a whole batch; fewer than a batch means the
// socket is drained, so a burst costs one call and no call that finds nothing.
class ReceiveBatch final {
 public:
  static constexpr std::size_t kSlots = 16;
  // `bytes` points into the batch's own slots, so a packet is valid until the next receive
  // overwrites them.
  struct Packet {
    std::span<const std::uint8_t> bytes{};
    asio::ip::udp::endpoint from{};
  };

  // Fills the batch; false when the socket had nothing (or failed: the caller waits again).
  bool receive(asio::ip::udp::socket& socket) {
    count_ = 0;
#if defined(__linux__)
    // Set up afresh for each call, because the kernel writes the real address length and the flags
    // back into the headers; a reused header would begin with the previous packet's length.
    std::array<mmsghdr, kSlots> msgs{};
    std::array<iovec, kSlots> iov{};
    for (std::size_t i = 0; i < kSlots; ++i) {
      iov[i] = {slots_[i].data(), slots_[i].size()};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &addrs_[i];
      msgs[i].msg_hdr.msg_namelen = sizeof(addrs_[i]);
    }
    const int n = ::recvmmsg(socket.native_handle(), msgs.data(), kSlots, MSG_DONTWAIT, nullptr);
    if (n <= 0) return false;
    for (int i = 0; i < n; ++i) {
      // A truncated datagram is not a whole QUIC packet: it is dropped, as loss.
      if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
      // Kept packets are packed together while `i` still names the slot: if the second of three
      // messages was cut off, packets 0 and 1 point at slots 0 and 2.
      Packet& p = packets_[count_++];
      p.bytes = std::span<const std::uint8_t>(slots_[i].data(), msgs[i].msg_len);
      p.from.resize(msgs[i].msg_hdr.msg_namelen);
      std::memcpy(p.from.data(), &addrs_[i], msgs[i].msg_hdr.msg_namelen);
    }
    // Uses `n`, not count_: sixteen messages of which one was dropped still mean that more may be
    // waiting. The batch can for the same reason be empty although true is returned.
    full_ = static_cast<std::size_t>(n) == kSlots;
#else
    full_ = false;
    while (count_ < kSlots) {
      std::error_code ec;
      Packet& p = packets_[count_];
      const std::size_t m = socket.receive_from(asio::buffer(slots_[count_]), p.from, 0, ec);
      // On a non-blocking socket the usual error here is that nothing more is waiting. Packets
      // taken before it are kept and returned.
      if (ec) break;
      p.bytes = std::span<const std::uint8_t>(slots_[count_].data(), m);
      ++count_;
    }
    full_ = count_ == kSlots;
    if (count_ == 0) return false;
#endif
    return true;
  }

  std::span<const Packet> packets() const { return {packets_.data(), count_}; }
  // The batch was full: more may be waiting.
  bool full() const noexcept { return full_; }

 private:
  std::array<std::array<std::uint8_t, kReceiveSlot>, kSlots> slots_{};
#if defined(__linux__)
  std::array<sockaddr_storage, kSlots> addrs_{};
#endif
  std::array<Packet, kSlots> packets_{};
  std::size_t count_ = 0;
  bool full_ = false;
};

}  // namespace

asio::awaitable<void> Connection::receive_loop(std::weak_ptr<Connection> self,
                                               std::shared_ptr<asio::ip::udp::socket> socket) {
  try {
    // The slots take 16 times 2,048 bytes, 32 KiB, so they are allocated once and used again for
    // each burst.
    auto batch = std::make_unique<ReceiveBatch>();
    for (;;) {
      std::error_code ec;
      co_await socket->async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      // The strong reference lives for one round of the loop and is gone before the next wait, so
      // a sleeping loop does not hold the connection. After each wait the object may therefore no
      // longer exist.
      auto c = self.lock();
      if (!c || c->closed_) co_return;
      // mark_closed cancels the socket's operations, which ends the wait with this error.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      // Take every packet already waiting before writing, so one flush answers a burst. Other
      // errors (an ICMP unreachable reported on the socket) say nothing about the connection;
      // QUIC's own timers decide when it is lost.
      for (std::size_t taken = 0; taken < kPacketsPerFlush && !c->closed_; taken += ReceiveBatch::kSlots) {
        // At most 256 / 16 = 16 batches are read before the flush, so a steady stream of packets
        // cannot put off our answers for ever.
        if (!batch->receive(*socket)) break;
        for (const auto& p : batch->packets()) {
          // Datagrams from any other address are ignored. closed_ is tested for each packet
          // because an earlier one in the same batch may have ended the connection.
          if (p.from == c->remote_ && !c->closed_) c->read_packet(p.bytes);
        }
        if (!batch->full()) break;
      }
      c->after_receive();
    }
  } catch (...) {
  }
}

// The way in for a connection without a receive loop of its own, such as one from accept_server.
// Each packet is judged alone, so a burst given piece by piece may be answered with several
// flushes.
void Connection::on_packet(std::span<const std::uint8_t> packet) {
  read_packet(packet);
  after_receive();
}

// Tells whether a flush is due now or an acknowledgement may wait. With 500 bytes sent and all 500
// acknowledged the answer is no; after finish_stream it is yes until the FIN is acknowledged as
// well.
bool Connection::sending_wanted() const noexcept {
  // The handshake's flights, answers to stream traffic, datagrams waiting for room, and stream
  // data not yet acknowledged (an acknowledgement just read may have shown some of it lost).
  if (!handshake_confirmed_ || answer_now_ || !dgram_tx_.empty()) return true;
  return stream_id_ >= 0 && !tx_error_ && !stream_closed_ && (tx_acked_ < tx_end_ || (fin_wanted_ && !fin_acked_));
}

void Connection::after_receive() {
  if (closed_ || stalled_ || !conn_) return;
  // UINT64_MAX means that no acknowledgement is held. While one is, further packets do not move
  // the starting time, so the first of them waits no longer than kAckHold, however many follow.
  if (ack_held_since_ == UINT64_MAX) {
    const std::uint64_t now = now_ns();
    const auto hold = static_cast<std::uint64_t>(std::chrono::nanoseconds(kAckHold).count());
    // Steady means that the last two sends were at most one hold apart and the latest is at most
    // one hold ago, so another packet can be expected soon to carry the acknowledgement. Before
    // the second send tx_gap_ns_ is UINT64_MAX and the test fails.
    const bool steady = tx_gap_ns_ <= hold && now - last_tx_ns_ <= hold;
    if (!steady || sending_wanted()) return flush();
    // Only datagrams (or acknowledgements) came in while we send steadily: their
    // acknowledgement waits for our next packet, or for the hold to end.
    ack_held_since_ = now;
  } else if (sending_wanted()) {
    return flush();
  }
  arm_timer();
}

// Asks for one call of event_wake_ at the given time, through the timer the connection already
// has. A new call replaces the earlier request, the largest time point withdraws it, and on_timer
// clears it when it fires.
void Connection::set_wake_at(std::chrono::steady_clock::time_point at) {
  wake_at_ = at == std::chrono::steady_clock::time_point::max()
                 ? UINT64_MAX
                 : static_cast<std::uint64_t>(
                       std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
  arm_timer();
}

// Feeds one packet to ngtcp2 and handles its verdict, but writes no answer unless the connection
// fails. The caller has to run after_receive once the packets at hand are read.
void Connection::read_packet(std::span<const std::uint8_t> packet) {
  if (closed_ || stalled_ || !conn_) return;
  ngtcp2_path path{make_addr(local_), make_addr(remote_), nullptr};
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, packet.data(), packet.size(), now_ns());
  if (rv != 0) {
    // The peer has closed the connection. Nothing may be sent from now on, so this path records
    // the reason and does not go through fail. The reason is copied because it belongs to ngtcp2.
    if (rv == NGTCP2_ERR_DRAINING) {
      ngtcp2_connection_close_error ccerr{};
      ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
      PeerClose pc;
      pc.application = ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
      pc.code = ccerr.error_code;
      if (ccerr.reason && ccerr.reasonlen) pc.reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
      peer_close_ = pc;
      // If we had already found a fault of our own, such as a refused certificate, that text
      // explains more than the peer's code and is kept.
      mark_closed(failure_text_.empty() ? peer_close_text(pc) : failure_text_);
      return;
    }
    if (rv == NGTCP2_ERR_DROP_CONN) {
      mark_closed("connection dropped");
      return;
    }
    if (rv == NGTCP2_ERR_DISCARD_PKT) return;
    // These errors end the connection, and fail tells the peer so before it is marked closed.
    if (ngtcp2_err_is_fatal(rv) || rv == NGTCP2_ERR_CRYPTO || rv == NGTCP2_ERR_CALLBACK_FAILURE) {
      fail(rv);
      return;
    }
    // A single bad packet: ngtcp2 keeps the connection; so do we.
  }
  // Waiters are woken by the callbacks that change what they wait for, not by every packet.
}

void Connection::send_packet(std::span<const std::uint8_t> data) {
  g_packets_sent.fetch_add(1, std::memory_order_relaxed);
  if (send_ && !stalled_) send_(data, remote_);
}

// Gathers requests: while one flush is posted, further calls do nothing, so several small reads in
// a row lead to a single round of window updates. The weak reference lets the connection go away
// before the task runs.
void Connection::schedule_flush() {
  if (flush_posted_ || closed_) return;
  flush_posted_ = true;
  asio::post(strand_, [w = weak_from_this()] {
    if (auto c = w.lock()) {
      // Cleared before the flush, because flush itself asks for another one when it reaches its
      // packet limit, and that request would be ignored with the flag still set.
      c->flush_posted_ = false;
      c->flush();
    }
  });
}

// Writes packets until ngtcp2 has nothing more to send or may not send yet. On each pass waiting
// datagrams come first, then stream data and the FIN, then whatever ngtcp2 itself wants to send,
// such as acknowledgements or probes. Lost stream data needs no handling here, since ngtcp2 puts
// it into the packets it writes.
void Connection::flush() {
  if (closed_ || stalled_ || !conn_) return;
  std::array<std::uint8_t, kPacketBuffer> buf{};
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  // One timestamp serves the whole round; the pacing update and the measured gap between sends
  // start from it too.
  const std::uint64_t ts = now_ns();
  bool progress = false;
  std::size_t packets = 0;
  const std::uint64_t sent_before = g_packets_sent.load(std::memory_order_relaxed);
  // This round is the answer that was asked for.
  answer_now_ = false;
  for (; packets < kPacketsPerFlush; ++packets) {
    ngtcp2_ssize nwrite = 0;
    if (!dgram_tx_.empty() && handshake_done_) {
      int accepted = 0;
      Bytes& d = dgram_tx_.front();
      ngtcp2_vec v{d.data(), d.size()};
      // With more queued, the packet is kept open for the next one while it has room.
      const std::uint32_t dflags =
          dgram_tx_.size() > 1 ? NGTCP2_WRITE_DATAGRAM_FLAG_MORE : NGTCP2_WRITE_DATAGRAM_FLAG_NONE;
      nwrite = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buf.data(), buf.size(), &accepted, dflags, 0, &v,
                                           d.empty() ? 0 : 1, ts);
      // The datagram is in the packet now, but the packet is still open and there is nothing to
      // send yet. The flag was given with another datagram behind this one, so the next pass has
      // something to go on with.
      if (nwrite == NGTCP2_ERR_WRITE_MORE) {
        dgram_tx_bytes_ -= d.size();
        dgram_tx_.pop_front();
        continue;
      }
      if (nwrite == NGTCP2_ERR_INVALID_STATE || nwrite == NGTCP2_ERR_INVALID_ARGUMENT) {
        // The peer takes no datagrams, or none this large: drop it, as for any lost datagram.
        dgram_tx_bytes_ -= d.size();
        dgram_tx_.pop_front();
        continue;
      }
      if (nwrite < 0) {
        fail(static_cast<int>(nwrite));
        return;
      }
      // ngtcp2 may return a packet full of other frames without taking the datagram; it then stays
      // at the front and is tried again. `d` refers to that front element, so its size must be
      // subtracted before the pop.
      if (accepted) {
        dgram_tx_bytes_ -= d.size();
        dgram_tx_.pop_front();
      }
      // Zero means that congestion control or pacing allows no packet now. What is still queued
      // waits for the next flush, set off by an arriving packet or the timer.
      if (nwrite == 0) break;
      if (!accepted) g_control_only_sent.fetch_add(1, std::memory_order_relaxed);
      send_packet(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(nwrite)));
      continue;
    }
    const bool stream_pending =
        stream_id_ >= 0 && !tx_error_ && (tx_sent_ < tx_end_ || (fin_wanted_ && !fin_sent_));
    if (stream_pending) {
      // Collects up to 16 pieces of unsent data. With chunks covering 0-99 and 100-149 and 30
      // bytes sent, the pieces are 70 bytes from offset 30 of the first chunk and all 50 of the
      // second.
      std::array<ngtcp2_vec, 16> vecs{};
      std::size_t nvec = 0;
      std::uint64_t covered = tx_sent_;
      for (auto& ch : tx_chunks_) {
        const std::uint64_t end = ch.start + ch.data.size();
        // Sent in full but not yet acknowledged: kept for repeats, not offered a second time.
        if (end <= covered) continue;
        if (nvec == vecs.size()) break;
        const std::uint64_t off = covered - ch.start;
        vecs[nvec++] = {ch.data.data() + off, static_cast<std::size_t>(end - covered)};
        covered = end;
      }
      // The FIN may only ride with the last byte, so only when every byte is in this call.
      const std::uint32_t flags = (fin_wanted_ && covered == tx_end_) ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0;
      // ngtcp2 leaves this at -1 when the packet carries no frame of our stream, which is
      // different from 0, a frame without bytes such as a lone FIN.
      ngtcp2_ssize datalen = -1;
      nwrite = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf.data(), buf.size(), &datalen, flags, stream_id_,
                                         vecs.data(), nvec, ts);
      // This case and a stream blocked by flow control both fall through to the plain write below,
      // so acknowledgements and other control frames still go out although the stream cannot move.
      if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
        if (!tx_error_) tx_error_ = "stream closed for writing";
        tx_signal_.notify();
      } else if (nwrite < 0 && nwrite != NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        fail(static_cast<int>(nwrite));
        return;
      } else if (nwrite >= 0) {
        // ngtcp2 may take less than it was offered, so tx_sent_ moves by what it reports and the
        // next pass begins there.
        if (datalen > 0) {
          tx_sent_ += static_cast<std::uint64_t>(datalen);
          progress = true;
        }
        // The FIN counts as sent when it was allowed in this call, a stream frame was really
        // written and no byte is left over.
        if (flags && datalen >= 0 && tx_sent_ == tx_end_) {
          fin_with_data_ = datalen > 0;
          fin_sent_ = true;
          progress = true;
        }
        if (nwrite == 0) break;
        if (datalen < 0 || (datalen == 0 && !flags)) g_control_only_sent.fetch_add(1, std::memory_order_relaxed);
        send_packet(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(nwrite)));
        continue;
      }
    }
    nwrite = ngtcp2_conn_write_pkt(conn_, &ps.path, &pi, buf.data(), buf.size(), ts);
    if (nwrite < 0) {
      fail(static_cast<int>(nwrite));
      return;
    }
    if (nwrite == 0) break;
    g_control_only_sent.fetch_add(1, std::memory_order_relaxed);
    send_packet(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(nwrite)));
  }
  // Pacing starts once the handshake is confirmed: before it the pacing rate comes from the
  // initial RTT guess (333 ms), which would hold each handshake flight back by about 25 ms.
  if (handshake_confirmed_) ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  if (packets == kPacketsPerFlush) schedule_flush();
  // Wakes a writer whose bytes have now been taken and a caller waiting for the FIN.
  if (progress) tx_signal_.notify();
  if (g_packets_sent.load(std::memory_order_relaxed) != sent_before) {
    // Any packet written after the handshake carried the acknowledgement (ack_thresh 1).
    if (handshake_confirmed_) ack_held_since_ = UINT64_MAX;
    // The first send has no predecessor; the largest value keeps it from passing as steady sending
    // in after_receive.
    tx_gap_ns_ = last_tx_ns_ ? ts - last_tx_ns_ : UINT64_MAX;
    last_tx_ns_ = ts;
    if (handshake_confirmed_ && !sending_wanted()) release_pacing(ts);
  }
  // Writing changes ngtcp2's deadlines, for example by starting loss detection, so the timer has
  // to be set again after each round.
  arm_timer();
}

void Connection::release_pacing(std::uint64_t ts) {
  // The packets just written set ngtcp2's next pacing slot a few microseconds ahead. With
  // nothing left to send it paces nothing, and is let go here rather than from a timer of its
  // own. Handling the expiry at `ts` serves only that slot (its check allows ngtcp2's pacing
  // overhead): what else could be due was just written, except a loss detection already due,
  // which is left to the timer, whose flush sends the probe.
  constexpr std::uint64_t kPacingOverhead = NGTCP2_MILLISECONDS;
  if (ngtcp2_conn_get_expiry(conn_) > ts + kPacingOverhead) return;
  ngtcp2_conn_stat cstat;
  ngtcp2_conn_get_conn_stat(conn_, &cstat);
  if (cstat.loss_detection_timer > ts) (void)ngtcp2_conn_handle_expiry(conn_, ts);
}

// Sets the one timer to the earliest of ngtcp2's deadline, the end of a held acknowledgement and
// the time from set_wake_at.
void Connection::arm_timer() {
  if (closed_ || !conn_) return;
  std::uint64_t expiry = ngtcp2_conn_get_expiry(conn_);
  if (ack_held_since_ != UINT64_MAX) {
    // While an acknowledgement is held, what ngtcp2 wants before the hold ends (its own short
    // delayed-ACK timer, housekeeping) waits for it too; only loss detection does not.
    const std::uint64_t hold_end = ack_held_since_ + static_cast<std::uint64_t>(
                                                         std::chrono::nanoseconds(kAckHold).count());
    if (expiry < hold_end) {
      ngtcp2_conn_stat cstat;
      ngtcp2_conn_get_conn_stat(conn_, &cstat);
      // Counted from the start of a 20 ms hold, for example, an ngtcp2 deadline at 5 ms is put off
      // to 20 ms, or to 12 ms if loss detection is due then.
      expiry = std::min(hold_end, cstat.loss_detection_timer);
    }
  }
  expiry = std::min(expiry, wake_at_);
  // One timer serves the connection; it follows the deadline both ways, so that it never
  // fires for a deadline that has moved on (each such firing would wake the worker for
  // nothing). A deadline moved later by less than the slack keeps the timer as it is.
  constexpr std::uint64_t kSlack = 1'000'000;  // 1 ms
  // With the timer set for 10 ms, a new deadline of 10.5 ms leaves it alone, while 9 ms or 12 ms
  // sets it again. If it then fires half a millisecond early, on_timer finds little to do and the
  // timer is armed once more.
  if (expiry == armed_expiry_ || (expiry > armed_expiry_ && expiry - armed_expiry_ < kSlack)) return;
  armed_expiry_ = expiry;
  if (expiry == UINT64_MAX) {
    expiry_timer_.cancel();
    return;
  }
  expiry_timer_.expires_at(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(expiry))));
  expiry_timer_.async_wait([w = weak_from_this(), expiry](const std::error_code& ec) {
    if (ec) return;
    auto c = w.lock();
    // A wait that had already fired when the timer was set again is not cancelled any more:
    // it finds another deadline armed and leaves it be.
    if (!c || c->armed_expiry_ != expiry) return;
    // Marks the timer as not running before on_timer arms it again. Otherwise a new deadline equal
    // to the old one would look as if it were already set, and nothing would fire.
    c->armed_expiry_ = UINT64_MAX;
    c->on_timer();
  });
}

void Connection::on_timer() {
  if (closed_ || stalled_ || !conn_) return;
  const std::uint64_t now = now_ns();
  if (wake_at_ <= now) {
    // Cleared before the call, because the function may ask for its next time through set_wake_at,
    // and clearing afterwards would wipe that out.
    wake_at_ = UINT64_MAX;
    if (event_wake_) event_wake_();
  }
  ngtcp2_conn_stat cstat;
  ngtcp2_conn_get_conn_stat(conn_, &cstat);
  // Read before ngtcp2_conn_handle_expiry, which moves the loss timer on; afterwards it could no
  // longer be told whether a loss was due.
  const bool loss_due = cstat.loss_detection_timer <= now;
  const int rv = ngtcp2_conn_handle_expiry(conn_, now);
  // An idle timeout ends a QUIC connection silently on both sides, so no close packet is written.
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    mark_closed("idle timeout");
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    mark_closed("handshake timeout");
    return;
  }
  if (rv != 0) {
    fail(rv);
    return;
  }
  const bool holding = ack_held_since_ != UINT64_MAX &&
                       now < ack_held_since_ + static_cast<std::uint64_t>(std::chrono::nanoseconds(kAckHold).count());
  // The timer fired for something else, such as the caller's wake time, so the acknowledgement
  // goes on waiting. A due loss detection must flush at once, since the flush is what sends the
  // probe.
  if (holding && !loss_due && !sending_wanted()) return arm_timer();
  flush();
}

// Ends the connection because of a fault on our side: chooses the text, tells the peer with a
// transport error, then marks the connection closed. A text left by a callback wins; otherwise a
// TLS failure names its alert, as in "TLS handshake failed: bad_certificate (TLS alert 42)".
void Connection::fail(int liberr) {
  if (closed_) return;
  std::string t = failure_text_;
  if (t.empty()) {
    if (liberr == NGTCP2_ERR_CRYPTO && conn_) {
      t = "TLS handshake failed: " + tls_alert_text(ngtcp2_conn_get_tls_alert(conn_));
    } else {
      t = ngtcp2_strerror(liberr);
    }
  }
  if (conn_ && !stalled_) {
    ngtcp2_connection_close_error ccerr;
    // A TLS failure is reported to the peer with its alert, in the code range that peer_close_text
    // decodes; other errors are translated by ngtcp2 into transport codes.
    if (liberr == NGTCP2_ERR_CRYPTO) {
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    } else {
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    }
    std::array<std::uint8_t, kPacketBuffer> buf{};
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf.data(), buf.size(), &ccerr, now_ns());
    if (n > 0) send_packet(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  }
  mark_closed(std::move(t));
}

// Ends the connection on purpose, with an application code and reason for the peer. Calling it
// again does nothing. If the peer has already closed, QUIC forbids sending, so the local state
// alone changes.
void Connection::close(std::uint64_t code, std::string_view reason) {
  if (closed_) return;
  if (conn_ && !stalled_ && !ngtcp2_conn_is_in_draining_period(conn_)) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(
        &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    std::array<std::uint8_t, kPacketBuffer> buf{};
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf.data(), buf.size(), &ccerr, now_ns());
    if (n > 0) send_packet(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  }
  mark_closed("connection closed locally");
}

// The flag and the text are set before anyone is woken, because event_wake_ runs at once and may
// look at them. Cancelling the socket ends the wait in receive_loop; a connection from
// accept_server has no socket here.
void Connection::mark_closed(std::string text) {
  if (closed_) return;
  closed_ = true;
  close_text_ = std::move(text);
  expiry_timer_.cancel();
  if (socket_) {
    std::error_code ec;
    socket_->cancel(ec);
  }
  wake_all();
}

void Connection::wake_all() {
  rx_signal_.notify();
  tx_signal_.notify();
  if (event_wake_) event_wake_();
}

// Waits for confirmation as well as completion. A client completes its side before the server has
// accepted the last handshake message, so stopping there would miss a refusal that follows. `self`
// keeps the connection alive while the coroutine sleeps.
asio::awaitable<std::expected<void, NetError>> Connection::handshake() {
  auto self = shared_from_this();
  while (!(handshake_done_ && handshake_confirmed_) && !closed_) {
    co_await tx_signal_.wait();
  }
  if (!closed_) co_return std::expected<void, NetError>{};
  co_return std::unexpected(NetError::connection_lost(close_text_));
}

// Gives nothing until the handshake is done, as the peer's values are not settled before that. The
// idle timeout is converted from nanoseconds to whole milliseconds and rounded down.
std::optional<PeerTransportParams> Connection::peer_transport_params() const {
  if (!conn_ || !handshake_done_) return std::nullopt;
  const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(conn_);
  if (p == nullptr) return std::nullopt;
  return PeerTransportParams{p->max_idle_timeout / NGTCP2_MILLISECONDS, p->initial_max_streams_bidi,
                             p->initial_max_streams_uni, p->max_datagram_frame_size};
}

// Reserves a stream ID and sends nothing; the peer learns of the stream from its first bytes or
// FIN. It fails while the peer's stream limit leaves no room, which includes the time before its
// limits are known.
std::expected<void, NetError> Connection::open_stream() {
  if (closed_ || !conn_) return std::unexpected(NetError::connection_lost(close_text_));
  std::int64_t id = -1;
  if (int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr); rv != 0) {
    return std::unexpected(NetError::connection_lost(ngtcp2_strerror(rv)));
  }
  stream_id_ = id;
  return {};
}

// Finishes when ngtcp2 has put all the bytes into packets, not when the peer has acknowledged
// them; wait_stream_acked serves for that. On a timeout the bytes remain in the queue and may
// still be sent.
asio::awaitable<std::expected<void, std::string>> Connection::write_stream(Bytes bytes) {
  using SteadyClock = std::chrono::steady_clock;
  auto self = shared_from_this();
  if (closed_) co_return std::unexpected(close_text_);
  if (stream_id_ < 0) co_return std::unexpected(std::string("no stream"));
  if (tx_error_) co_return std::unexpected(*tx_error_);
  if (fin_wanted_) co_return std::unexpected(std::string("stream already finished"));
  // The stream offset at which these bytes end. Waiting for this offset keeps data queued later by
  // others from prolonging this call.
  const std::uint64_t target = tx_end_ + bytes.size();
  queue_stream(std::move(bytes));
  std::uint64_t sent = tx_sent_;
  auto stall_deadline = SteadyClock::now() + write_stall_bound_;
  while (tx_sent_ < target) {
    if (closed_) co_return std::unexpected(close_text_);
    if (tx_error_) co_return std::unexpected(*tx_error_);
    // Any progress starts the time allowance anew, so a slow but moving transfer does not fail; a
    // full period without a single byte taken does.
    if (tx_sent_ != sent) {
      sent = tx_sent_;
      stall_deadline = SteadyClock::now() + write_stall_bound_;
    } else if (SteadyClock::now() >= stall_deadline) {
      co_return std::unexpected("the server gave the stream no room to write for " +
                                std::to_string(write_stall_bound_.count()) + " ms");
    }
    co_await tx_signal_.wait_until(stall_deadline);
  }
  co_return std::expected<void, std::string>{};
}

// Adds bytes at the end of the stream without waiting: with tx_end_ at 100, fifty bytes become a
// chunk starting at 100 and tx_end_ moves to 150. False means that nothing was taken. Empty input
// adds no chunk but still flushes.
bool Connection::queue_stream(Bytes bytes) {
  if (closed_ || stream_id_ < 0 || tx_error_ || fin_wanted_) return false;
  if (!bytes.empty()) {
    const std::uint64_t start = tx_end_;
    tx_end_ += bytes.size();
    tx_chunks_.push_back({start, std::move(bytes)});
  }
  flush();
  return true;
}

// Marks the end of our data; flush sends the FIN with the last byte, or alone if all bytes are
// already out. From then on queue_stream and write_stream refuse more, and a second call gives
// false.
bool Connection::finish_stream() {
  if (closed_ || stream_id_ < 0 || tx_error_ || fin_wanted_) return false;
  fin_wanted_ = true;
  flush();
  return true;
}

asio::awaitable<bool> Connection::wait_stream_acked(std::chrono::steady_clock::duration bound) {
  auto self = shared_from_this();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Tested before closed_ and the deadline, so an acknowledgement that arrived just ahead of the
    // close still counts as success.
    const bool acked = fin_acked_ || (fin_sent_ && stream_closed_);
    if (acked) co_return true;
    if (closed_ || tx_error_ || std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await tx_signal_.wait_until(deadline);
  }
}

// Gives what is buffered first and then reports the end in the order error, FIN, closed
// connection, so bytes that arrived before the end are not lost to the reader. A call returns as
// soon as there is something, possibly less than `out` can hold.
asio::awaitable<StreamRead> Connection::read_stream(std::span<std::uint8_t> out) {
  auto self = shared_from_this();
  for (;;) {
    const std::size_t avail = rx_buf_.size() - rx_pos_;
    if (avail > 0 && !out.empty()) {
      const std::size_t n = std::min(avail, out.size());
      std::memcpy(out.data(), rx_buf_.data() + rx_pos_, n);
      rx_pos_ += n;
      if (rx_pos_ == rx_buf_.size()) {
        rx_buf_.clear();
        rx_pos_ = 0;
      }
      if (conn_ && !closed_) {
        // Consumed bytes give the peer room for more.
        ngtcp2_conn_extend_max_stream_offset(conn_, stream_id_, n);
        ngtcp2_conn_extend_max_offset(conn_, n);
        // Posted rather than flushed directly, so a run of reads shares one update of the window.
        schedule_flush();
      }
      co_return StreamRead{n, false, std::nullopt};
    }
    if (rx_error_) co_return StreamRead{0, false, *rx_error_};
    if (rx_fin_) co_return StreamRead{0, true, std::nullopt};
    if (closed_) co_return StreamRead{0, false, close_text_};
    co_await rx_signal_.wait();
  }
}

// Stores the datagram without sending it; that happens at the next flush, as in send_datagram.
// When the buffer overflows the oldest go first, so true means taken in, not that it will be sent.
bool Connection::queue_datagram(Bytes payload) {
  if (closed_ || payload.size() > kMaxDatagramPayload) return false;
  dgram_tx_bytes_ += payload.size();
  dgram_tx_.push_back(std::move(payload));
  while (dgram_tx_bytes_ > datagram_buffer_) {
    dgram_tx_bytes_ -= dgram_tx_.front().size();
    dgram_tx_.pop_front();
  }
  return true;
}

bool Connection::send_datagram(Bytes payload) {
  if (!queue_datagram(std::move(payload))) return false;
  flush();
  return true;
}

// Gives the oldest datagram received and frees its share of the buffer. Those already queued can
// still be taken after the connection has closed.
std::optional<Bytes> Connection::take_datagram() {
  if (dgram_rx_.empty()) return std::nullopt;
  Bytes d = std::move(dgram_rx_.front());
  dgram_rx_.pop_front();
  dgram_rx_bytes_ -= d.size();
  return d;
}

// Connects and waits for the handshake. The coroutine does not run until it is awaited and takes
// the strand, endpoint, server and pin by reference, so these must live until then.
asio::awaitable<std::expected<std::shared_ptr<Connection>, NetError>> connect_with(
    const Strand& strand, const Endpoint& endpoint, const asio::ip::udp::endpoint& server, const Pin& pin,
    std::string alpn, TransportSettings settings, std::function<void(const std::shared_ptr<Connection>&)> started) {
  auto cfg = client_config({pin}, std::move(alpn), settings);
  if (!cfg) co_return std::unexpected(cfg.error());
  auto conn = Connection::start_client(strand, endpoint, server, *cfg);
  if (!conn) co_return std::unexpected(conn.error());
  // Called before the handshake is awaited, so the caller can get hold of the connection, for
  // instance to close it, while the attempt is still going on.
  if (started) started(*conn);
  auto hs = co_await (*conn)->handshake();
  if (!hs) {
    (*conn)->release();
    co_return std::unexpected(hs.error());
  }
  co_return *conn;
}

asio::awaitable<std::expected<std::shared_ptr<Connection>, NetError>> connect(
    const Strand& strand, const Endpoint& endpoint, const asio::ip::udp::endpoint& server, const Pin& pin,
    std::string alpn) {
  co_return co_await connect_with(strand, endpoint, server, pin, std::move(alpn), TransportSettings{});
}

}  // namespace ves::net
