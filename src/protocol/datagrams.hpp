#pragma once
// The datagrams of both protocols and the snapshot records carried, in fragments, inside them.
// Units on the wire: positions in whole centimetres, entity values in hundredths, angles as a
// 16-bit fraction of a turn, times in milliseconds or server ticks.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/columns.hpp"
#include "protocol/error.hpp"

namespace ves::protocol {

// Bits of InputFrame::buttons.
inline constexpr std::uint16_t BUTTON_SPRINT = 1;
inline constexpr std::uint16_t BUTTON_CLIMB = 8;

// One fixed step of player input.
struct InputFrame final {
  std::uint32_t seq = 0;  // counted per connection from 1
  std::int8_t move_x = 0;
  std::int8_t move_z = 0;
  std::uint16_t yaw = 0;
  std::uint16_t buttons = 0;
  std::uint8_t actions = 0;
  std::uint8_t lantern = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.seq, s.move_x, s.move_z, s.yaw, s.buttons, s.actions, s.lantern);
  }
  friend bool operator==(const InputFrame&, const InputFrame&) = default;
};

namespace client_datagram {
struct Inputs {
  std::uint64_t ack_tick = 0;
  std::vector<InputFrame> inputs;  // newest first
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.ack_tick, s.inputs);
  }
  friend bool operator==(const Inputs&, const Inputs&) = default;
};
struct Ping {
  std::uint64_t client_ms = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.client_ms);
  }
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Voice {
  std::uint32_t seq = 0;
  Bytes payload;  // one Opus packet
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.seq, s.payload);
  }
  friend bool operator==(const Voice&, const Voice&) = default;
};
}  // namespace client_datagram

struct ClientDatagram final {
  using Inputs = client_datagram::Inputs;
  using Ping = client_datagram::Ping;
  using Voice = client_datagram::Voice;
  std::variant<Inputs, Ping, Voice> value;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const ClientDatagram&, const ClientDatagram&) = default;
};

// Piece `index` of `count` of the encoded Snapshot of `tick`.
struct SnapshotFragment final {
  std::uint64_t tick = 0;
  std::uint8_t index = 0;
  std::uint8_t count = 0;
  Bytes bytes;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.tick, s.index, s.count, s.bytes);
  }
  friend bool operator==(const SnapshotFragment&, const SnapshotFragment&) = default;
};

namespace server_datagram {
struct Pong {
  std::uint64_t client_ms = 0;
  std::uint64_t server_tick = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.client_ms, s.server_tick);
  }
  friend bool operator==(const Pong&, const Pong&) = default;
};
struct Voice {
  std::uint32_t net_id = 0;
  std::uint32_t seq = 0;
  Bytes payload;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.net_id, s.seq, s.payload);
  }
  friend bool operator==(const Voice&, const Voice&) = default;
};
}  // namespace server_datagram

struct ServerDatagram final {
  using SnapshotFragment = protocol::SnapshotFragment;
  using Pong = server_datagram::Pong;
  using Voice = server_datagram::Voice;
  std::variant<SnapshotFragment, Pong, Voice> value;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const ServerDatagram&, const ServerDatagram&) = default;
};

enum class EntityKind : std::uint8_t {
  Player, Moth, Vein, Relic, Personal, BeaconSite, Beacon, Landmark, Flare, Decoy, FuelPickup,
  Cache
};
constexpr unsigned wire_variants(EntityKind) { return 12; }
// The name scripts see: "player", "moth", ...
std::string_view name(EntityKind kind);

struct EntityState final {
  std::uint32_t id = 0;
  EntityKind kind = EntityKind::Player;
  std::int32_t x = 0;  // centimetres
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::uint16_t yaw = 0;
  std::uint8_t state = 0;
  std::int32_t value = 0;  // hundredths
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.id, s.kind, s.x, s.y, s.z, s.yaw, s.state, s.value);
  }
  friend bool operator==(const EntityState&, const EntityState&) = default;
};

enum class LifeState : std::uint8_t { Active, Downed, Extracted };
constexpr unsigned wire_variants(LifeState) { return 3; }
// "active", "downed" or "extracted".
std::string_view name(LifeState state);

enum class InteractKind : std::uint8_t {
  Harvest, PickRelic, PickPersonal, PickCache, PickFuel, LightBeacon, FeedBeacon, Revive, Carry
};
constexpr unsigned wire_variants(InteractKind) { return 9; }
// "harvest", "pick_relic", ...
std::string_view name(InteractKind kind);

struct Interact final {
  std::uint32_t target = 0;
  InteractKind kind = InteractKind::Harvest;
  float progress = 0.0f;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.target, s.kind, s.progress);
  }
  friend bool operator==(const Interact&, const Interact&) = default;
};

// The receiving player's private state.
struct PlayerState final {
  LifeState state = LifeState::Active;
  float exposure = 0.0f;
  float protection = 0.0f;
  float fog = 0.0f;
  float fuel = 0.0f;
  float crew_fuel = 0.0f;
  float carry_kg = 0.0f;
  std::uint32_t items = 0;
  std::uint8_t lantern_tier = 0;
  bool lantern_lit = false;
  float dim = 0.0f;
  float burst_cd = 0.0f;
  std::optional<Interact> interact;
  float extract_progress = 0.0f;
  std::optional<std::uint32_t> carrying;
  // seq of the newest InputFrame the server has applied.
  std::uint32_t input_ack = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.state, s.exposure, s.protection, s.fog, s.fuel, s.crew_fuel, s.carry_kg,
                    s.items, s.lantern_tier, s.lantern_lit, s.dim, s.burst_cd, s.interact,
                    s.extract_progress, s.carrying, s.input_ack);
  }
  friend bool operator==(const PlayerState&, const PlayerState&) = default;
};

struct Snapshot final {
  std::uint64_t tick = 0;
  std::uint64_t baseline = 0;  // 0: a full snapshot
  std::optional<PlayerState> me;
  std::vector<EntityState> entities;  // added or changed since the baseline
  std::vector<std::uint32_t> removed;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.tick, s.baseline, s.me, s.entities, s.removed);
  }
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Client side.
Bytes encode_datagram(const ClientDatagram& datagram);
std::expected<ServerDatagram, ProtocolError> decode_datagram(std::span<const std::uint8_t> in);
// Server side, for test servers.
Bytes encode_server_datagram(const ServerDatagram& datagram);
std::expected<ClientDatagram, ProtocolError> decode_client_datagram(
    std::span<const std::uint8_t> in);

// The joined bytes of a snapshot's fragments.
Bytes encode_snapshot(const Snapshot& snapshot);
std::expected<Snapshot, ProtocolError> decode_snapshot(std::span<const std::uint8_t> in);

}  // namespace ves::protocol
