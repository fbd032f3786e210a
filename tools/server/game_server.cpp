/*
 * Connects the QUIC server's callbacks, which run on its own thread, with pump, which the owner
 * calls repeatedly; both sides share peers_ and stats_ under mutex_. A subclass's on_message adds
 * peers, input datagrams move their walkers, pump turns the walkers into snapshots, and on_close
 * removes the peer. start() has to run before address, pump or held_connections, as these
 * dereference quic_.
 */
#include "game_server.hpp"

#include <cmath>
#include <numbers>

#include "base/float_math.hpp"

namespace ves::local {
namespace {

// Snapshot bytes per fragment: well inside the client's 1100-byte datagram budget.
constexpr std::size_t kFragmentBytes = 900;

// Splits an encoded snapshot into datagrams that repeat its tick, index and count so they can be
// put together again. The count must fit in eight bits, which holds up to 255 * 900 = 229500
// bytes.
std::vector<Bytes> fragment(const protocol::Snapshot& snapshot) {
  const Bytes joined = protocol::encode_snapshot(snapshot);
  // Rounds up: 900 bytes make one fragment, 901 make two. The max still yields one fragment for an
  // empty encoding.
  const std::size_t count = std::max<std::size_t>(1, (joined.size() + kFragmentBytes - 1) / kFragmentBytes);
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < count; ++i) {
    protocol::SnapshotFragment f;
    f.tick = snapshot.tick;
    f.index = static_cast<std::uint8_t>(i);
    f.count = static_cast<std::uint8_t>(count);
    // The last fragment takes the remainder: 2000 bytes split into 900, 900 and 200.
    const std::size_t from = i * kFragmentBytes, to = std::min(joined.size(), from + kFragmentBytes);
    f.bytes.assign(joined.begin() + static_cast<std::ptrdiff_t>(from), joined.begin() + static_cast<std::ptrdiff_t>(to));
    out.push_back(protocol::encode_server_datagram(protocol::ServerDatagram{std::move(f)}));
  }
  return out;
}

std::uint16_t yaw_of(float dx, float dz) {
  // The heading convention of the inputs: 0 faces +z, a quarter turn faces +x.
  return world::quantize_yaw(std::atan2(dx, dz));
}

}  // namespace

// Widened to double before multiplying, so the scaling adds no float rounding of its own.
std::int32_t centimetres(float metres) noexcept { return base::round_saturating<std::int32_t>(double(metres) * 100.0); }

// The speed is not sent, only flags: 0x20 in state while sprinting and 100 in value while moving.
protocol::EntityState player_entity(std::uint32_t id, const world::MoveState& at, std::uint16_t yaw) {
  protocol::EntityState e;
  e.id = id;
  e.kind = protocol::EntityKind::Player;
  e.x = centimetres(at.x);
  e.y = centimetres(at.y);
  e.z = centimetres(at.z);
  e.yaw = yaw;
  e.state = at.sprinting ? 0x20 : 0;
  e.value = at.moving ? 100 : 0;
  return e;
}

protocol::EntityState moving_entity(std::uint32_t id, protocol::EntityKind kind, float x, float y, float z, float dx,
                                    float dz, std::int32_t value) {
  protocol::EntityState e;
  e.id = id;
  e.kind = kind;
  e.x = centimetres(x);
  e.y = centimetres(y);
  e.z = centimetres(z);
  e.yaw = yaw_of(dx, dz);
  e.value = value;
  return e;
}

protocol::Uuid seeded_uuid(std::uint8_t seed) {
  protocol::Uuid u;
  u.bytes.fill(seed);
  return u;
}

// Only stores the settings; nothing listens until the subclass calls start().
GameServer::GameServer(const testing::TestCertificate& certificate, std::string alpn, std::uint32_t tick_hz,
                       world::Region region, std::shared_ptr<const content::Content> content)
    : content_(std::move(content)), region_(std::move(region)), tick_hz_(tick_hz) {
  options_.certificate = certificate;
  options_.alpn = {std::move(alpn)};
  // A server left running must not grow with its traffic or its clients.
  options_.keep_payloads = false;
  options_.forget_closed = true;
}

// The callbacks capture this, so the object must outlive quic_. on_message is locked here on the
// subclass's behalf and must not lock again, since the mutex is not recursive; on_datagram and
// on_close take the lock themselves.
void GameServer::start() {
  quic_ = std::make_unique<testing::QuicTestServer>(
      options_,
      [this](std::size_t conn, const Bytes& payload) {
        std::lock_guard lock(mutex_);
        ++stats_.messages_in;
        return on_message(conn, payload);
      },
      [this](std::size_t conn, const Bytes& payload) { return on_datagram(conn, payload); },
      [this](std::size_t conn) { on_close(conn); });
}

void GameServer::on_close(std::size_t conn) {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(conn);
  // A connection that closes without having been welcomed has no entry and does not count as
  // finished.
  if (it == peers_.end()) return;
  finished_ += it->second.welcomed;
  peers_.erase(it);
}

// Runs without mutex_, because a callback still in progress may be waiting for it.
void GameServer::stop() { quic_.reset(); }

std::string GameServer::address() const {
  return "127.0.0.1:" + std::to_string(quic_->endpoint().port());
}

// The fraction is cut off: at 30 Hz, 2.5 s after the start gives 1075. Times before the start give
// 1000.
std::uint64_t GameServer::tick_at(Clock::time_point t) const {
  const double s = std::chrono::duration<double>(t - start_).count();
  // Starts well above zero, as a server that has been up a while would.
  return 1000 + static_cast<std::uint64_t>(std::max(0.0, s) * double(tick_hz_));
}

world::MoveContext GameServer::move_context() const {
  return world::MoveContext::create(region_, content_->balance.movement, content::Modifiers{}, 0.0f, false);
}

// Where the region has no height, y falls back to 0. Yaw and last_seq stay as they are.
void GameServer::place(Peer& peer, float x, float z) const {
  peer.walker = world::MoveState{x, region_.height_at(x, z).value_or(0.0f), z, false, false, false};
}

// Decoding needs no shared state, so it happens before the lock is taken.
std::vector<Bytes> GameServer::on_datagram(std::size_t conn, const Bytes& payload) {
  auto d = protocol::decode_client_datagram(payload);
  if (!d) return {};
  std::lock_guard lock(mutex_);
  // Pings are answered even before a welcome, as the reply needs only the clock.
  if (auto* ping = std::get_if<protocol::ClientDatagram::Ping>(&d->value)) {
    ++stats_.pings;
    protocol::ServerDatagram::Pong pong{ping->client_ms, tick_at(Clock::now())};
    return {protocol::encode_server_datagram(protocol::ServerDatagram{pong})};
  }
  if (std::holds_alternative<protocol::ClientDatagram::Voice>(d->value)) {
    ++stats_.voice_in;
    return {};
  }
  // Inputs is the one kind left here; std::get would throw for any other, so a new datagram kind
  // needs its own branch above.
  auto& window = std::get<protocol::ClientDatagram::Inputs>(d->value);
  ++stats_.input_datagrams;
  auto it = peers_.find(conn);
  if (it == peers_.end() || !it->second.welcomed) return {};
  Peer& peer = it->second;
  const auto ctx = move_context();
  // A fixed step rather than elapsed time, so network delay does not change how far an input moves
  // the walker.
  const float dt = 1.0f / float(tick_hz_);
  // The window is newest first and repeats earlier frames; each frame is stepped once, oldest
  // first.
  for (auto f = window.inputs.rbegin(); f != window.inputs.rend(); ++f) {
    // With last_seq at 5, a window of 7, 6, 5 steps 6 and then 7. An input that arrives after a
    // newer one was stepped is dropped.
    if (f->seq <= peer.last_seq) continue;
    peer.walker = world::step_movement(peer.walker, *f, ctx, dt);
    peer.yaw = f->yaw;
    peer.last_seq = f->seq;
    ++stats_.inputs_applied;
  }
  return {};
}

void GameServer::pump(Clock::time_point now) {
  std::vector<std::pair<std::size_t, Bytes>> out;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t tick = tick_at(now);
    // Several pumps can fall within one tick, and only the first builds snapshots. After a stall
    // from tick 1010 to 1014, only 1014 is sent.
    if (tick > last_tick_) {
      last_tick_ = tick;
      const double seconds = std::chrono::duration<double>(now - start_).count();
      // Computed once per tick, so all clients see the scripted entities in the same places.
      const auto npcs = others(seconds);
      for (auto& [conn, peer] : peers_) {
        if (!peer.welcomed) continue;
        protocol::Snapshot s;
        s.tick = tick;
        s.me = private_state(peer);
        for (const auto& [c, p] : peers_)
          if (p.welcomed) s.entities.push_back(player_entity(p.net_id, p.walker, p.yaw));
        s.entities.insert(s.entities.end(), npcs.begin(), npcs.end());
        for (auto& d : fragment(s)) out.emplace_back(conn, std::move(d));
        // Counts one per client and tick, however many fragments it took.
        ++stats_.snapshots;
      }
    }
    // Asked on every pump, not just on new ticks, because extras keeps its own timing.
    for (auto& e : extras(now)) out.push_back(std::move(e));
  }
  // Sent outside the lock: the QUIC server's hooks take it on the server thread. A connection
  // that has closed meanwhile takes nothing.
  for (auto& [conn, bytes] : out) quic_->send_datagram(conn, std::move(bytes));
}

std::size_t GameServer::finished_sessions() {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::size_t GameServer::live_sessions() {
  std::lock_guard lock(mutex_);
  // Entries exist only from welcome to close, so connections still waiting for a welcome are not
  // counted.
  return peers_.size();
}

std::size_t GameServer::held_connections() { return quic_->held_connections(); }

ServerStats GameServer::stats() {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the counters belong to one moment.
  return stats_;
}

}  // namespace ves::local
