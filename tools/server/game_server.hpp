#pragma once
// What the local hub and expedition servers share: a loopback QUIC server with its own
// certificate, one walker per client moved by the client's inputs with the same movement step
// the client predicts with, clock answers, and a full snapshot of every tick. The two servers
// add their messages and the other entities.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/records.hpp"
#include "protocol/datagrams.hpp"
#include "protocol/messages.hpp"
#include "support/quic_server.hpp"
#include "world/movement.hpp"
#include "world/region.hpp"

namespace ves::local {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Counters of one server over its whole run.
struct ServerStats final {
  std::size_t sessions = 0;         // clients welcomed
  std::size_t inputs_applied = 0;   // input frames stepped (each once)
  std::size_t input_datagrams = 0;  // input windows received
  std::size_t pings = 0;
  std::size_t snapshots = 0;        // snapshot datagrams sent
  std::size_t voice_in = 0;         // voice packets received
  std::size_t voice_out = 0;        // voice packets sent
  std::size_t messages_in = 0;      // stream messages received
};

// A client from its welcome until its connection closes; then it is forgotten.
struct Peer final {
  bool welcomed = false;
  std::uint32_t net_id = 0;
  protocol::Uuid account{};
  std::string name{};
  world::MoveState walker{};
  std::uint16_t yaw = 0;
  std::uint32_t last_seq = 0;  // newest input stepped
  Clock::time_point welcomed_at{};
};

class GameServer {
 public:
  GameServer(const testing::TestCertificate& certificate, std::string alpn, std::uint32_t tick_hz,
             world::Region region, std::shared_ptr<const content::Content> content);
  virtual ~GameServer() = default;
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  // "127.0.0.1:<port>".
  std::string address() const;
  // Sends what has fallen due by `now`: the snapshots of new ticks and the subclass's extras.
  void pump(Clock::time_point now);
  // Clients welcomed whose connection has since closed, and clients still connected.
  std::size_t finished_sessions();
  std::size_t live_sessions();
  // Connections the QUIC server still holds: the open ones, as a closed one is let go.
  std::size_t held_connections();
  ServerStats stats();

 protected:
  // Creates the QUIC server: the last step of a subclass's constructor, so that no hook runs
  // on a half-built object. `stop` is the first step of its destructor.
  void start();
  void stop();

  std::uint64_t tick_at(Clock::time_point t) const;
  world::MoveContext move_context() const;
  // A welcomed peer at node-local (x, z), standing on the ground.
  void place(Peer& peer, float x, float z) const;

  // Called with the lock held, on the server thread.
  virtual std::vector<Bytes> on_message(std::size_t conn, const Bytes& payload) = 0;
  // Called with the lock held: the entities of this tick besides the clients' own players, and
  // the private state a peer's snapshot carries.
  virtual std::vector<protocol::EntityState> others(double seconds) = 0;
  virtual std::optional<protocol::PlayerState> private_state(const Peer&) { return std::nullopt; }
  // Called with the lock held: further datagrams due by `now`, by connection.
  virtual std::vector<std::pair<std::size_t, Bytes>> extras(Clock::time_point) { return {}; }

  std::mutex mutex_{};
  // The welcomed clients whose connection is open, by connection.
  std::map<std::size_t, Peer> peers_{};
  ServerStats stats_{};
  std::shared_ptr<const content::Content> content_{};
  world::Region region_;
  const std::uint32_t tick_hz_;
  const Clock::time_point start_ = Clock::now();

 private:
  std::vector<Bytes> on_datagram(std::size_t conn, const Bytes& payload);
  void on_close(std::size_t conn);

  testing::ServerOptions options_{};
  std::uint64_t last_tick_ = 0;
  std::size_t finished_ = 0;
  std::unique_ptr<testing::QuicTestServer> quic_{};
};

// Whole centimetres of a position in metres, halves away from zero.
std::int32_t centimetres(float metres) noexcept;
// A player's entity record from its walker.
protocol::EntityState player_entity(std::uint32_t id, const world::MoveState& at, std::uint16_t yaw);
// A record for a scripted entity at (x, y, z) metres heading along (dx, dz).
protocol::EntityState moving_entity(std::uint32_t id, protocol::EntityKind kind, float x, float y, float z,
                                    float dx, float dz, std::int32_t value);
// A uuid whose bytes spell `seed` repeated; readable in a transcript.
protocol::Uuid seeded_uuid(std::uint8_t seed);

}  // namespace ves::local
