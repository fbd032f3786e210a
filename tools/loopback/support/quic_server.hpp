#pragma once
// A loopback QUIC server for tests and the local server: the server half of our own QUIC
// connection code, on its own thread and io_context, bound to 127.0.0.1 with a port chosen by
// the system. It records what clients send and is scripted per test. Stopped (and joined) by
// its destructor.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/quic.hpp"
#include "support/certs.hpp"

namespace ves::testing {

using ves::net::Bytes;
using Clock = std::chrono::steady_clock;

// Generous bound for every wait of a test on loopback, so a loaded machine does not fail it.
inline constexpr std::chrono::milliseconds kWaitBound{20'000};

struct TimedBytes final {
  Clock::time_point at{};
  Bytes bytes{};
};

// What the server saw of one connection, in arrival order.
struct ServerRecord final {
  bool handshake_done = false;
  std::vector<TimedBytes> frames{};     // frame payloads read from the stream
  bool stream_fin = false;              // the client finished its sending half
  std::optional<std::string> stream_error{};
  std::vector<TimedBytes> datagrams{};  // datagram payloads
  std::optional<ves::net::PeerClose> peer_close{};  // the client's CONNECTION_CLOSE
  bool closed = false;
  // Order in which the stream's end and the close were seen: both become true in that order
  // for a clean client close.
  bool fin_before_close = false;
  // What the client announced in its transport parameters, once the handshake is done.
  std::optional<ves::net::PeerTransportParams> client_params{};
  // When each packet of the connection arrived.
  std::vector<Clock::time_point> packet_times{};
};

struct ServerOptions final {
  TestCertificate certificate{};
  std::vector<std::string> alpn{"veskaran-session/1"};
  std::uint64_t max_datagram_frame_size = ves::net::kMaxDatagramFrameSize;
  std::chrono::milliseconds idle_timeout = ves::net::kIdleTimeout;
  // Credit for the client's stream: 0 makes a server that completes the handshake but never
  // lets the client write.
  std::uint64_t stream_window = ves::net::kStreamWindow;
  // Refuse a client without our protocol identifier, as most QUIC stacks do (TLS alert 120),
  // rather than carry on without one.
  bool alpn_mandatory = false;
  // When set, the handshake is signed with this key instead of the certificate's own: a
  // server that shows a pinned certificate without holding its key.
  std::string signing_key_pem{};
  // Off: the record keeps no frame or datagram payloads nor packet times (the hooks still see
  // every one), so a server that runs for hours does not grow with its traffic.
  bool keep_payloads = true;
  // On: a connection that has closed is let go, its record with it, once the close hook has
  // seen it, so a server that runs for hours does not grow with its clients. Its index is
  // never given again.
  bool forget_closed = false;
};

class QuicTestServer final {
 public:
  // Called on the server thread for every complete frame payload; returns whole frames
  // (payloads) to send back on the stream.
  using FrameHook = std::function<std::vector<Bytes>(std::size_t conn, const Bytes& payload)>;
  // Called on the server thread for every datagram; returns datagrams to send back.
  using DatagramHook = std::function<std::vector<Bytes>(std::size_t conn, const Bytes& payload)>;
  // Called on the server thread once for every connection that has closed (whatever closed
  // it: the client, the server, the idle timeout); no hook sees the connection afterwards.
  using CloseHook = std::function<void(std::size_t conn)>;

  explicit QuicTestServer(ServerOptions options, FrameHook on_frame = {}, DatagramHook on_datagram = {},
                          CloseHook on_close = {});
  QuicTestServer(const QuicTestServer&) = delete;
  QuicTestServer& operator=(const QuicTestServer&) = delete;
  ~QuicTestServer();

  asio::ip::udp::endpoint endpoint() const { return endpoint_; }

  // Bounded wait until `pred` holds for connection `conn` (accepted in that order).
  bool wait_for(std::size_t conn, const std::function<bool(const ServerRecord&)>& pred,
                std::chrono::milliseconds bound = kWaitBound);
  // A copy of what connection `conn` recorded so far (empty before it exists or once it has
  // been forgotten).
  ServerRecord record(std::size_t conn);
  // Connections accepted since the start, and those the server still holds.
  std::size_t connections();
  std::size_t held_connections();
  // Every UDP packet that reached the server, those it ignored while silent included.
  std::size_t packets_received();

  // Scripted actions, run on the server thread; each returns once done.
  void send_frame(std::size_t conn, const Bytes& payload);  // length prefix + payload
  void send_raw(std::size_t conn, Bytes bytes);             // stream bytes exactly as given
  void finish_stream(std::size_t conn);
  void send_datagram(std::size_t conn, Bytes payload);
  // Several datagrams in one step of the server thread, as a server sends one snapshot's
  // fragments: they leave back to back.
  void send_datagrams(std::size_t conn, std::vector<Bytes> payloads);
  void close_connection(std::size_t conn, std::uint64_t code, std::string reason);
  // The datagrams, then the frames (payloads), then the close, in one step of the server
  // thread: they leave in one burst, as a server's last words before it hangs up.
  void burst_then_close(std::size_t conn, std::vector<Bytes> datagrams, std::vector<Bytes> frames,
                        std::uint64_t code, std::string reason);
  void stall(std::size_t conn);  // neither reads nor sends from now on
  // From now on the server drops every packet of every connection, new ones included.
  void go_silent();

 private:
  struct Conn;
  void run_on_server(std::function<void()> fn);
  void receive_loop();
  void handle_packet(std::span<const std::uint8_t> pkt, const asio::ip::udp::endpoint& from);
  // Server thread: the close of `c` recorded and reported, then the connection forgotten when
  // the options say so.
  void retire(const std::shared_ptr<Conn>& c);
  // Server thread: the connection of index `conn`, or null once it is gone.
  ves::net::Connection* held(std::size_t conn);
  void notify();

  ServerOptions options_{};
  FrameHook on_frame_{};
  DatagramHook on_datagram_{};
  CloseHook on_close_{};
  asio::io_context io_{1};
  ves::net::Strand strand_{asio::make_strand(io_)};
  asio::ip::udp::socket socket_{strand_};
  asio::ip::udp::endpoint endpoint_{};
  ves::net::ServerConfig config_{};
  std::thread thread_{};
  bool silent_ = false;    // server thread only
  bool stopping_ = false;  // server thread only

  // Server-thread state.
  std::map<std::size_t, std::shared_ptr<Conn>> conns_{};
  std::map<Bytes, std::shared_ptr<Conn>> by_cid_{};

  // Shared with the test thread.
  std::mutex mutex_{};
  std::condition_variable cv_{};
  std::map<std::size_t, ServerRecord> records_{};
  std::size_t accepted_ = 0;
  std::size_t packets_ = 0;
};

// Builds one stream frame: the payload length as unsigned 32-bit little-endian, then the payload.
Bytes frame_bytes(const Bytes& payload);

}  // namespace ves::testing
