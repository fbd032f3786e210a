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

#include "protocol/codec.hpp"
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
  VES_WIRE_RECORD(InputFrame, seq, move_x, move_z, yaw, buttons, actions, lantern)
};

namespace client_datagram {
struct Inputs {
  std::uint64_t ack_tick = 0;
  std::vector<InputFrame> inputs;  // newest first
  VES_WIRE_RECORD(Inputs, ack_tick, inputs)
};
struct Ping {
  std::uint64_t client_ms = 0;
  VES_WIRE_RECORD(Ping, client_ms)
};
struct Voice {
  std::uint32_t seq = 0;
  Bytes payload;  // one Opus packet
  VES_WIRE_RECORD(Voice, seq, payload)
};
}  // namespace client_datagram

struct ClientDatagram final {
  using Inputs = client_datagram::Inputs;
  using Ping = client_datagram::Ping;
  using Voice = client_datagram::Voice;
  std::variant<Inputs, Ping, Voice> value;
  VES_WIRE_RECORD(ClientDatagram, value)
};

// Piece `index` of `count` of the encoded Snapshot of `tick`.
struct SnapshotFragment final {
  std::uint64_t tick = 0;
  std::uint8_t index = 0;
  std::uint8_t count = 0;
  Bytes bytes;
  VES_WIRE_RECORD(SnapshotFragment, tick, index, count, bytes)
};

namespace server_datagram {
struct Pong {
  std::uint64_t client_ms = 0;
  std::uint64_t server_tick = 0;
  VES_WIRE_RECORD(Pong, client_ms, server_tick)
};
struct Voice {
  std::uint32_t net_id = 0;
  std::uint32_t seq = 0;
  Bytes payload;
  VES_WIRE_RECORD(Voice, net_id, seq, payload)
};
}  // namespace server_datagram

struct ServerDatagram final {
  using SnapshotFragment = protocol::SnapshotFragment;
  using Pong = server_datagram::Pong;
  using Voice = server_datagram::Voice;
  std::variant<SnapshotFragment, Pong, Voice> value;
  VES_WIRE_RECORD(ServerDatagram, value)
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
  VES_WIRE_RECORD(EntityState, id, kind, x, y, z, yaw, state, value)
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
  VES_WIRE_RECORD(Interact, target, kind, progress)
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
  VES_WIRE_RECORD(PlayerState, state, exposure, protection, fog, fuel, crew_fuel, carry_kg, items,
                  lantern_tier, lantern_lit, dim, burst_cd, interact, extract_progress, carrying,
                  input_ack)
};

struct Snapshot final {
  std::uint64_t tick = 0;
  std::uint64_t baseline = 0;  // 0: a full snapshot
  std::optional<PlayerState> me;
  std::vector<EntityState> entities;  // added or changed since the baseline
  std::vector<std::uint32_t> removed;
  VES_WIRE_RECORD(Snapshot, tick, baseline, me, entities, removed)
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
