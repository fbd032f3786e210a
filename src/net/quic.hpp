#pragma once
// One QUIC connection on ngtcp2 with GnuTLS, driven on an Asio strand.
//
// ngtcp2 does no I/O of its own: this file owns the socket loop, the timers, the send buffer
// of the one bidirectional stream (kept until acknowledged), the receive buffer the reader
// drains, and the two datagram queues. Everything of one connection runs on one strand; the
// members below must only be called there.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "net/asio.hpp"
#include "net/error.hpp"
#include "net/pin.hpp"


namespace ves::net {

using Strand = asio::strand<asio::io_context::executor_type>;
using Bytes = std::vector<std::uint8_t>;

// TLS server name sent to every server; nobody compares it with anything.
inline constexpr std::string_view kServerName = "veskaran";
// Size of the datagram receive buffer and of the datagram send buffer.
inline constexpr std::uint64_t kDatagramBuffer = 1'048'576;
// The connection's maximum idle timeout; also the handshake limit, so a silent server fails
// after the same time whether or not it ever answered.
inline constexpr std::chrono::milliseconds kIdleTimeout{15'000};
// Keep-alive packets keep an idle connection (and any NAT mapping) alive.
inline constexpr std::chrono::milliseconds kKeepAlive{2'000};
// Streams the server may open towards the client; the client never reads them.
inline constexpr std::uint64_t kServerBidiStreams = 4;
inline constexpr std::uint64_t kServerUniStreams = 4;
// Stream flow-control window: twice the largest frame, so a frame of the largest size never
// waits for the reader to make room, and the next one can follow at once.
inline constexpr std::uint64_t kStreamWindow = 8 * 1'048'576;
// Connection window: room for the stream's window plus datagram-heavy bursts on the others.
inline constexpr std::uint64_t kConnectionWindow = 16 * 1'048'576;
// Largest DATAGRAM frame accepted: anything that fits in one packet (ngtcp2's default of 0
// would refuse every datagram).
inline constexpr std::uint64_t kMaxDatagramFrameSize = 65'535;
// How long the close path waits for the server to acknowledge the last stream data.
inline constexpr std::chrono::milliseconds kCloseAckBound{1'000};
// Largest UDP payload we take (an Ethernet frame less the IP and UDP headers): announced to
// the peer, so every datagram fits a receive slot whole.
inline constexpr std::uint64_t kMaxUdpPayload = 1'472;
// Length of the connection IDs we choose: long enough to be unguessable on the path.
inline constexpr std::size_t kCidLength = 18;
// Longest an acknowledgement waits, announced to the peer as our max_ack_delay (its default
// is 25 ms). A packet that carries only datagrams is acknowledged by the next packet we send
// anyway (the inputs go out at 30 Hz); only when nothing else leaves within the hold does an
// ACK-only packet go. The peer's retransmission timer allows for the announced delay.
inline constexpr std::chrono::milliseconds kMaxAckDelay{50};
// The hold itself stays below the announced delay by more than a late timer on a busy machine.
inline constexpr std::chrono::milliseconds kAckHold{44};
// Largest datagram payload queued for sending: what fits into the smallest QUIC packet
// (1200 bytes) after the headers; larger ones would block the queue.
inline constexpr std::size_t kMaxDatagramPayload = 1'100;

struct TransportSettings final {
  std::uint64_t datagram_buffer = kDatagramBuffer;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::chrono::milliseconds keep_alive = kKeepAlive;
};

// The crypto provider of this TLS library: GnuTLS's default algorithms restricted to TLS 1.3.
struct CryptoProvider final {
  std::string priority{};  // the GnuTLS priority string
};
std::shared_ptr<const CryptoProvider> default_crypto_provider();

// Accepts a server certificate when the SHA-256 of its end-entity DER equals one of the pins.
// Intermediates, the name, stapled responses and dates are not looked at; GnuTLS still checks
// the handshake signature against the certificate's key.
class PinnedVerifier final {
 public:
  PinnedVerifier(std::vector<Pin> pins, std::shared_ptr<const CryptoProvider> provider)
      : pins_(std::move(pins)), provider_(std::move(provider)) {}
  bool verify_end_entity(std::span<const std::uint8_t> der) const;
  const std::vector<Pin>& pins() const noexcept { return pins_; }
  const std::shared_ptr<const CryptoProvider>& provider() const noexcept { return provider_; }
  std::string describe() const;

 private:
  std::vector<Pin> pins_{};
  std::shared_ptr<const CryptoProvider> provider_{};
};

// The SHA-256 of a certificate's DER bytes.
Pin certificate_fingerprint(std::span<const std::uint8_t> der);

struct ClientConfig final {
  std::shared_ptr<const CryptoProvider> provider{};
  std::shared_ptr<const PinnedVerifier> verifier{};
  std::shared_ptr<gnutls_certificate_credentials_st> credentials{};
  std::string alpn{};
  TransportSettings settings{};
};

std::expected<ClientConfig, NetError> client_config(std::vector<Pin> pins, std::string alpn,
                                                    TransportSettings settings);

// The server half's TLS material (used by the loopback test server).
struct ServerConfig final {
  std::shared_ptr<const CryptoProvider> provider{};
  std::shared_ptr<gnutls_certificate_credentials_st> credentials{};
  std::vector<std::string> alpn{};
  std::uint64_t max_datagram_frame_size = kMaxDatagramFrameSize;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  // Flow-control credit for each stream a client opens (0: a server that never lets it write).
  std::uint64_t stream_window = kStreamWindow;
  // Refuse a client whose protocol identifiers do not include ours (TLS alert 120).
  bool alpn_mandatory = false;
};
// Builds server credentials from a PEM certificate chain and PEM private key.
std::expected<ServerConfig, NetError> server_config(std::string_view cert_pem, std::string_view key_pem,
                                                    std::vector<std::string> alpn);

// A UDP socket with no server role, bound to the unspecified address of the server's family.
struct Endpoint final {
  std::shared_ptr<asio::ip::udp::socket> socket{};
};

using BindFn = std::function<std::error_code(asio::ip::udp::socket&, const asio::ip::udp::endpoint&)>;
std::expected<Endpoint, NetError> client_endpoint(const Strand& strand, const asio::ip::udp::endpoint& server);
// The same with the bind step given, so tests can make the first attempt fail.
std::expected<Endpoint, NetError> client_endpoint(const Strand& strand, const asio::ip::udp::endpoint& server,
                                                  const BindFn& bind);

// Wakes one coroutine waiting on a strand. Only for use on that strand: a waiter checks its
// condition, then waits; notify() ends the wait. At most one waiter at a time. The waiter is
// resumed through the strand, never inside notify(), so notify() is safe inside C callbacks.
// Waiting without a deadline touches no timer, which keeps the reactor quiet.
class Signal final {
 public:
  explicit Signal(const Strand& s) : strand_(s), timer_(s) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  // Returns once notified.
  asio::awaitable<void> wait();
  // Returns when notified or at `tp`, whichever comes first.
  asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point tp);
  // Resumes the waiter through the strand (safe anywhere on the strand, C callbacks included).
  void notify();
  // Resumes the waiter here and now: only from a handler of its own running on the strand, so
  // that a notification from another thread reaches the waiter in one hop.
  void resume_here();

 private:
  Strand strand_;
  asio::steady_timer timer_;
  std::move_only_function<void()> waiter_{};
};

// How the peer closed the connection, when it did.
struct PeerClose final {
  bool application = false;
  std::uint64_t code = 0;
  std::string reason{};
};

// The transport parameters the peer announced that say how it treats us (read by the test
// server, to see what the client sends).
struct PeerTransportParams final {
  std::uint64_t max_idle_timeout_ms = 0;
  std::uint64_t max_streams_bidi = 0;  // streams we may open towards the peer
  std::uint64_t max_streams_uni = 0;
  std::uint64_t max_datagram_frame_size = 0;
};

// What one read of the stream gave: bytes copied, the end of the stream, or the error.
struct StreamRead final {
  std::size_t size = 0;
  bool fin = false;
  std::optional<std::string> error{};
};

// The connection's end as the peer's CONNECTION_CLOSE gives it: the code, named where QUIC or
// TLS names it (a refused handshake shows its TLS alert), and the peer's reason.
std::string peer_close_text(const PeerClose& pc);
// A TLS alert by its protocol name and number, e.g. "no_application_protocol (TLS alert 120)";
// an alert without a name by its number alone.
std::string tls_alert_text(std::uint8_t alert);

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  using SendFn = std::function<void(std::span<const std::uint8_t>, const asio::ip::udp::endpoint&)>;

  // Starts a client connection from the endpoint to `server`. NetError::Connect when ngtcp2
  // or GnuTLS refuse to start; NetError::Tls when the session cannot be configured.
  static std::expected<std::shared_ptr<Connection>, NetError> start_client(
      const Strand& strand, const Endpoint& endpoint, const asio::ip::udp::endpoint& server,
      const ClientConfig& config);

  // Creates the server side from a client's first Initial packet; nullptr when the packet is
  // not an acceptable Initial. `register_cid` learns every connection ID clients may use.
  static std::shared_ptr<Connection> accept_server(const Strand& strand, const ServerConfig& config,
                                                   std::span<const std::uint8_t> packet,
                                                   const asio::ip::udp::endpoint& local,
                                                   const asio::ip::udp::endpoint& remote, SendFn send,
                                                   std::function<void(Bytes)> register_cid);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // GnuTLS asks this for every server certificate of a client session.
  static int verify_callback(gnutls_session_t session);

  // Feeds one received UDP payload.
  void on_packet(std::span<const std::uint8_t> packet);

  // Waits for the handshake to be confirmed (so a close is sent in 1-RTT packets only and the
  // peer sees our application code); NetError::ConnectionLost when it fails.
  asio::awaitable<std::expected<void, NetError>> handshake();
  bool handshake_done() const noexcept { return handshake_done_; }

  // Opens the connection's one bidirectional stream (client side).
  std::expected<void, NetError> open_stream();
  bool has_stream() const noexcept { return stream_id_ >= 0; }

  // Queues the bytes on the stream and waits until all of them have been handed to packets;
  // the text of the failure otherwise. Bytes stay buffered until acknowledged. A write that
  // makes no progress for as long as the idle timeout fails: keep-alives hold the connection
  // open, so a server that never gives the stream credit would otherwise hold it for ever.
  asio::awaitable<std::expected<void, std::string>> write_stream(Bytes bytes);
  // Queues the bytes without waiting; false when the stream can take no more.
  bool queue_stream(Bytes bytes);
  // Ends the sending half (a FIN, never a reset). False when that is no longer possible.
  bool finish_stream();
  // Waits until the peer has acknowledged every stream byte and the FIN, or `bound` passed.
  asio::awaitable<bool> wait_stream_acked(std::chrono::steady_clock::duration bound);
  // Copies available stream bytes into `out`, waiting for at least one byte, the end or an
  // error. Consumed bytes reopen the flow-control window.
  asio::awaitable<StreamRead> read_stream(std::span<std::uint8_t> out);

  // Queues one datagram without waiting; false when it is dropped at once (too large, the
  // peer takes no datagrams, the connection is closed). Later failures drop it silently.
  bool send_datagram(Bytes payload);
  // The same without sending yet: datagrams queued together leave in as few packets as they
  // fit, at the next send_datagram, send_queued or flush of the connection's own.
  bool queue_datagram(Bytes payload);
  void send_queued() { flush(); }
  std::optional<Bytes> take_datagram();
  bool has_datagram() const noexcept { return !dgram_rx_.empty(); }

  // Called on the strand whenever a datagram arrives or the connection closes, and once at
  // the instant set_wake_at names.
  void set_event_wake(std::function<void()> wake) { event_wake_ = std::move(wake); }
  // Calls the event wake at `at` (replacing an earlier request), from the connection's own
  // timer: the owner needs no timer of its own.
  void set_wake_at(std::chrono::steady_clock::time_point at);

  // Sends CONNECTION_CLOSE with an application error code and reason, then stops.
  void close(std::uint64_t code, std::string_view reason);
  // Lets go of a connection the way a QUIC stack drops one: CONNECTION_CLOSE with
  // application code 0 and an empty reason, unless it has already ended.
  void release() { close(0, {}); }

  // Known once the handshake has got far enough; none before.
  std::optional<PeerTransportParams> peer_transport_params() const;

  bool closed() const noexcept { return closed_; }
  // Why the connection ended (empty while it is open).
  const std::string& close_text() const noexcept { return close_text_; }
  const std::optional<PeerClose>& peer_close() const noexcept { return peer_close_; }
  bool stream_fin_received() const noexcept { return rx_fin_; }
  std::uint64_t stream_bytes_acked() const noexcept { return tx_acked_; }
  std::uint64_t stream_bytes_received() const noexcept { return rx_total_; }

  // Test seam: a stalled connection neither reads nor sends anything.
  void set_stalled(bool stalled) noexcept { stalled_ = stalled; }

  const Strand& strand() const noexcept { return strand_; }
  const asio::ip::udp::endpoint& remote() const noexcept { return remote_; }

 private:
  struct Callbacks;
  struct TxChunk {
    std::uint64_t start = 0;
    Bytes data{};
  };

  explicit Connection(const Strand& strand);
  void read_packet(std::span<const std::uint8_t> packet);  // no flush
  // After received packets: sends at once what must go now, else holds the acknowledgement.
  void after_receive();
  bool sending_wanted() const noexcept;
  void flush();
  void release_pacing(std::uint64_t ts);
  void schedule_flush();
  void arm_timer();
  void on_timer();
  void fail(int liberr);
  void mark_closed(std::string text);
  void wake_all();
  void send_packet(std::span<const std::uint8_t> data);
  static std::uint64_t now_ns();
  static asio::awaitable<void> receive_loop(std::weak_ptr<Connection> self,
                                            std::shared_ptr<asio::ip::udp::socket> socket);

  Strand strand_;
  asio::steady_timer expiry_timer_;
  Signal tx_signal_;
  Signal rx_signal_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_int* session_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};  // what GnuTLS's session pointer refers to
  bool is_server_ = false;
  std::shared_ptr<asio::ip::udp::socket> socket_{};  // client side only
  SendFn send_{};
  std::function<void(Bytes)> register_cid_{};
  asio::ip::udp::endpoint local_{};
  asio::ip::udp::endpoint remote_{};
  std::shared_ptr<const PinnedVerifier> verifier_{};
  std::shared_ptr<gnutls_certificate_credentials_st> credentials_{};
  std::string alpn_{};

  bool handshake_done_ = false;
  bool handshake_confirmed_ = false;
  bool closed_ = false;
  bool stalled_ = false;
  bool flush_posted_ = false;
  std::uint64_t armed_expiry_ = UINT64_MAX;  // the deadline the expiry timer is set to
  // Received packets wait for our next packet to acknowledge them, since this instant.
  std::uint64_t ack_held_since_ = UINT64_MAX;
  // Stream data, a stream's end or reset arrived: answered by the next flush, not held.
  bool answer_now_ = false;
  std::uint64_t wake_at_ = UINT64_MAX;  // when the owner asked to be woken
  // When the last flush that sent something ran, and how long before it the one before: an
  // acknowledgement is held only while we send steadily, so that one will soon carry it.
  std::uint64_t last_tx_ns_ = 0;
  std::uint64_t tx_gap_ns_ = UINT64_MAX;
  std::chrono::milliseconds write_stall_bound_ = kIdleTimeout;
  std::string close_text_{};
  std::string failure_text_{};  // set by a callback that refused the handshake
  std::optional<PeerClose> peer_close_{};

  std::int64_t stream_id_ = -1;
  std::deque<TxChunk> tx_chunks_{};
  std::uint64_t tx_end_ = 0;    // bytes queued on the stream
  std::uint64_t tx_sent_ = 0;   // bytes handed to packets
  std::uint64_t tx_acked_ = 0;  // bytes acknowledged
  bool fin_wanted_ = false;
  bool fin_sent_ = false;
  bool fin_with_data_ = false;  // the FIN rode with the stream's last bytes
  bool fin_acked_ = false;
  bool stream_closed_ = false;
  std::optional<std::string> tx_error_{};
  Bytes rx_buf_{};
  std::size_t rx_pos_ = 0;
  bool rx_fin_ = false;
  std::uint64_t rx_total_ = 0;
  std::optional<std::string> rx_error_{};

  std::deque<Bytes> dgram_rx_{};
  std::uint64_t dgram_rx_bytes_ = 0;
  std::deque<Bytes> dgram_tx_{};
  std::uint64_t dgram_tx_bytes_ = 0;
  std::uint64_t datagram_buffer_ = kDatagramBuffer;
  std::function<void()> event_wake_{};
};

// UDP packets written by every connection of this process since it started: all of them, and
// those that carried neither a datagram nor stream data (acknowledgements, keep-alives and
// other control frames alone). Read by the transport benchmarks.
struct PacketCounts final {
  std::uint64_t sent = 0;
  std::uint64_t control_only = 0;
};
PacketCounts packet_counts() noexcept;

// Opens a client connection with the fixed transport settings and waits for the handshake.
asio::awaitable<std::expected<std::shared_ptr<Connection>, NetError>> connect(
    const Strand& strand, const Endpoint& endpoint, const asio::ip::udp::endpoint& server, const Pin& pin,
    std::string alpn);
// The same with the settings given (tests shorten the idle timeout). `started` learns the
// connection as soon as it exists, so that its owner can close it during the handshake.
asio::awaitable<std::expected<std::shared_ptr<Connection>, NetError>> connect_with(
    const Strand& strand, const Endpoint& endpoint, const asio::ip::udp::endpoint& server, const Pin& pin,
    std::string alpn, TransportSettings settings,
    std::function<void(const std::shared_ptr<Connection>&)> started = {});

}  // namespace ves::net
