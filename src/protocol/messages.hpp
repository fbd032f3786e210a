#pragma once
// The stream messages of the hub and expedition protocols. Field order is wire order: each
// wire_fields lists the fields exactly as they travel, and the codec derives both directions
// from it. Fields named `extra*` travel with their wire type but mean nothing to the client.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/columns.hpp"
#include "protocol/error.hpp"
#include "protocol/uuid.hpp"

namespace ves::protocol {

// 32-byte digests and keys.
using Digest = std::array<std::uint8_t, 32>;

// The numbers a client announces in its Hello besides the content's own.
inline constexpr std::uint16_t kProtocolVersion = 2;  // wire format of these messages
inline constexpr std::uint32_t kSimVersion = 1;       // movement and world rules
inline constexpr std::uint16_t kWorldgenVersion = 1;  // terrain generation the chunks come from
inline constexpr std::string_view kClientVersion = "0.1.0";  // this client's release

// What a client takes from its loaded content once per connect.
struct ContentIdentity final {
  Digest content_hash{};
  std::uint32_t content_version = 0;
  std::uint32_t sim = kSimVersion;
  std::uint16_t protocol = kProtocolVersion;
  std::uint16_t worldgen = kWorldgenVersion;
  friend bool operator==(const ContentIdentity&, const ContentIdentity&) = default;
};

struct Hello final {
  std::uint16_t protocol = kProtocolVersion;
  std::uint32_t content_version = 0;
  Digest content_hash{};
  std::uint16_t worldgen = kWorldgenVersion;
  std::uint32_t sim = kSimVersion;
  std::string client;
  std::string ticket;

  static Hello make(const ContentIdentity& identity, std::string client, std::string ticket);

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.protocol, s.content_version, s.content_hash, s.worldgen, s.sim, s.client,
                    s.ticket);
  }
  friend bool operator==(const Hello&, const Hello&) = default;
};

// ---- client to server ----------------------------------------------------------------------

namespace hub_client {
struct Chat {
  std::string channel;
  std::string text;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.channel, s.text);
  }
  friend bool operator==(const Chat&, const Chat&) = default;
};
struct Emote {
  std::string emote;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.emote);
  }
  friend bool operator==(const Emote&, const Emote&) = default;
};
struct Numeric {
  std::uint32_t value = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const Numeric&, const Numeric&) = default;
};
struct Leave {
  friend bool operator==(const Leave&, const Leave&) = default;
};
}  // namespace hub_client

struct HubClientMsg final {
  using Chat = hub_client::Chat;
  using Emote = hub_client::Emote;
  using Numeric = hub_client::Numeric;
  using Leave = hub_client::Leave;

  std::variant<Hello, Chat, Emote, Numeric, Leave> value;

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const HubClientMsg&, const HubClientMsg&) = default;
};

namespace session_client {
struct Chat {
  std::string text;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.text);
  }
  friend bool operator==(const Chat&, const Chat&) = default;
};
struct Numeric {
  std::uint32_t id = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.id);
  }
  friend bool operator==(const Numeric&, const Numeric&) = default;
};
struct Leave {
  friend bool operator==(const Leave&, const Leave&) = default;
};
}  // namespace session_client

struct SessionClientMsg final {
  using Chat = session_client::Chat;
  // Asks for the description of an entity id not seen yet; answered with EntityInfoMsg.
  using Numeric = session_client::Numeric;
  using Leave = session_client::Leave;

  std::variant<Hello, Chat, Numeric, Leave> value;

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const SessionClientMsg&, const SessionClientMsg&) = default;
};

// ---- shared pieces -------------------------------------------------------------------------

namespace reject {
struct UpdateRequired {
  std::uint16_t protocol = 0;
  std::uint32_t content_version = 0;
  std::uint32_t sim = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.protocol, s.content_version, s.sim);
  }
  friend bool operator==(const UpdateRequired&, const UpdateRequired&) = default;
};
struct InvalidTicket {
  friend bool operator==(const InvalidTicket&, const InvalidTicket&) = default;
};
struct TicketExpired {
  friend bool operator==(const TicketExpired&, const TicketExpired&) = default;
};
struct WrongServer {
  friend bool operator==(const WrongServer&, const WrongServer&) = default;
};
struct ServerFull {
  friend bool operator==(const ServerFull&, const ServerFull&) = default;
};
struct ExpeditionNotFound {
  friend bool operator==(const ExpeditionNotFound&, const ExpeditionNotFound&) = default;
};
struct ExpeditionEnded {
  friend bool operator==(const ExpeditionEnded&, const ExpeditionEnded&) = default;
};
struct ServerError {
  std::string text;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.text);
  }
  friend bool operator==(const ServerError&, const ServerError&) = default;
};
}  // namespace reject

struct RejectReason final {
  using UpdateRequired = reject::UpdateRequired;
  using InvalidTicket = reject::InvalidTicket;
  using TicketExpired = reject::TicketExpired;
  using WrongServer = reject::WrongServer;
  using ServerFull = reject::ServerFull;
  using ExpeditionNotFound = reject::ExpeditionNotFound;
  using ExpeditionEnded = reject::ExpeditionEnded;
  using ServerError = reject::ServerError;

  std::variant<UpdateRequired, InvalidTicket, TicketExpired, WrongServer, ServerFull,
               ExpeditionNotFound, ExpeditionEnded, ServerError>
      value;

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const RejectReason&, const RejectReason&) = default;
};

// The text scripts receive as the reason of a refusal.
std::string text(const RejectReason& reason);

struct Profile final {
  Uuid account;
  std::string name;
  std::vector<std::string> cosmetics;
  std::optional<std::string> extra;
  std::optional<Uuid> crew;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.account, s.name, s.cosmetics, s.extra, s.crew);
  }
  friend bool operator==(const Profile&, const Profile&) = default;
};

// ---- hub server to client ------------------------------------------------------------------

namespace hub_server {
struct HubWelcome {
  std::string shard;
  std::uint32_t net_id = 0;
  Uuid account;
  std::uint64_t tick = 0;
  std::uint32_t tick_hz = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.shard, s.net_id, s.account, s.tick, s.tick_hz);
  }
  friend bool operator==(const HubWelcome&, const HubWelcome&) = default;
};
struct Rejected {
  RejectReason reason;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.reason);
  }
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
struct Avatar {
  std::uint32_t id = 0;
  Profile profile;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.id, s.profile);
  }
  friend bool operator==(const Avatar&, const Avatar&) = default;
};
struct HubChat {
  std::string channel;
  Uuid from;
  std::string name;
  std::string text;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.channel, s.from, s.name, s.text);
  }
  friend bool operator==(const HubChat&, const HubChat&) = default;
};
struct HubEmote {
  std::uint32_t id = 0;
  std::string emote;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.id, s.emote);
  }
  friend bool operator==(const HubEmote&, const HubEmote&) = default;
};
struct Notice {
  std::string text;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.text);
  }
  friend bool operator==(const Notice&, const Notice&) = default;
};
struct Closed {
  std::string reason;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.reason);
  }
  friend bool operator==(const Closed&, const Closed&) = default;
};
}  // namespace hub_server

struct HubServerMsg final {
  using HubWelcome = hub_server::HubWelcome;
  using Rejected = hub_server::Rejected;
  using Avatar = hub_server::Avatar;
  using HubChat = hub_server::HubChat;
  using HubEmote = hub_server::HubEmote;
  using Notice = hub_server::Notice;
  using Closed = hub_server::Closed;

  std::variant<HubWelcome, Rejected, Avatar, HubChat, HubEmote, Notice, Closed> value;

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const HubServerMsg&, const HubServerMsg&) = default;
};

// ---- expedition server to client -----------------------------------------------------------

// Kinds of chunk; the client only looks at the index.
enum class ChunkKind : std::uint8_t { Kind0, Kind1, Kind2, Kind3, Kind4, Kind5 };
constexpr unsigned wire_variants(ChunkKind) { return 6; }

struct ChunkRef final {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::uint32_t extra = 0;
  ChunkKind kind = ChunkKind::Kind0;
  // Lower-case hexadecimal digest of the package, 64 characters.
  std::string id;
  // Only chunks with a key are fetched.
  std::optional<Digest> key;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.x, s.z, s.extra, s.kind, s.id, s.key);
  }
  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

struct WorldInfo final {
  std::int32_t origin_x = 0;
  std::int32_t origin_z = 0;
  // Region radius in chunks; callers compute with it as a signed 32-bit value.
  std::uint32_t radius = 0;
  std::uint64_t extra = 0;
  // Base URL of the chunk packages, ending in "/".
  std::string chunk_base;
  std::vector<ChunkRef> chunks;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.origin_x, s.origin_z, s.radius, s.extra, s.chunk_base, s.chunks);
  }
  friend bool operator==(const WorldInfo&, const WorldInfo&) = default;
};

struct CrewMember final {
  Uuid account;
  std::string name;
  std::uint8_t slot = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.account, s.name, s.slot);
  }
  friend bool operator==(const CrewMember&, const CrewMember&) = default;
};

struct SessionWelcome final {
  Uuid expedition_id;
  Uuid crew_id;
  std::string crew_name;
  std::uint32_t net_id = 0;
  Uuid account;
  std::uint64_t tick = 0;
  std::uint32_t tick_hz = 0;
  WorldInfo world;
  bool tide = false;
  Uuid start_beacon;
  std::vector<CrewMember> crew;
  bool resumed = false;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.expedition_id, s.crew_id, s.crew_name, s.net_id, s.account, s.tick,
                    s.tick_hz, s.world, s.tide, s.start_beacon, s.crew, s.resumed);
  }
  friend bool operator==(const SessionWelcome&, const SessionWelcome&) = default;
};

struct BeaconState final {
  Uuid id;
  float fuel = 0.0f;
  float radius = 0.0f;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.id, s.fuel, s.radius);
  }
  friend bool operator==(const BeaconState&, const BeaconState&) = default;
};

enum class EndOutcome : std::uint8_t { Returned, Lost };
constexpr unsigned wire_variants(EndOutcome) { return 2; }
// "returned" or "lost".
std::string_view name(EndOutcome outcome);

namespace item_extra {
struct First {
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::uint32_t c = 0;
  std::uint16_t d = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.a, s.b, s.c, s.d);
  }
  friend bool operator==(const First&, const First&) = default;
};
struct Second {
  std::uint64_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;
  std::uint32_t d = 0;
  std::uint16_t e = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.a, s.b, s.c, s.d, s.e);
  }
  friend bool operator==(const Second&, const Second&) = default;
};
}  // namespace item_extra

struct ItemRecordExtra final {
  using First = item_extra::First;
  using Second = item_extra::Second;
  std::variant<First, Second> value;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const ItemRecordExtra&, const ItemRecordExtra&) = default;
};

struct ItemRecord final {
  std::string item;
  std::uint32_t count = 0;
  Uuid extra_a;
  Uuid extra_b;
  std::uint64_t extra_n = 0;
  ItemRecordExtra extra;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.item, s.count, s.extra_a, s.extra_b, s.extra_n, s.extra);
  }
  friend bool operator==(const ItemRecord&, const ItemRecord&) = default;
};

struct Ended final {
  EndOutcome outcome = EndOutcome::Returned;
  float duration_s = 0.0f;
  float fuel_home = 0.0f;
  float fuel_delivered = 0.0f;
  std::vector<ItemRecord> items;
  std::vector<Uuid> discoveries;
  std::uint32_t charted_chunks = 0;
  bool extra = false;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.outcome, s.duration_s, s.fuel_home, s.fuel_delivered, s.items,
                    s.discoveries, s.charted_chunks, s.extra);
  }
  friend bool operator==(const Ended&, const Ended&) = default;
};

enum class DiscoveryKind : std::uint8_t { FirstFire, Anchor, Wonder };
constexpr unsigned wire_variants(DiscoveryKind) { return 3; }
// "first_fire", "anchor" or "wonder".
std::string_view name(DiscoveryKind kind);

namespace game_event {
struct Discovery {
  Uuid discovery;
  DiscoveryKind discovery_kind = DiscoveryKind::FirstFire;
  std::optional<std::string> anchor;
  Uuid by;
  std::string by_name;
  bool already_claimed = false;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.discovery, s.discovery_kind, s.anchor, s.by, s.by_name,
                    s.already_claimed);
  }
  friend bool operator==(const Discovery&, const Discovery&) = default;
};
struct BeaconLit {
  Uuid beacon;
  Uuid by;
  std::string by_name;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.beacon, s.by, s.by_name);
  }
  friend bool operator==(const BeaconLit&, const BeaconLit&) = default;
};
struct FuelDelivered {
  Uuid beacon;
  Uuid by;
  float amount = 0.0f;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.beacon, s.by, s.amount);
  }
  friend bool operator==(const FuelDelivered&, const FuelDelivered&) = default;
};
struct ItemFound {
  Uuid by;
  std::string item;
  std::uint32_t count = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.by, s.item, s.count);
  }
  friend bool operator==(const ItemFound&, const ItemFound&) = default;
};
struct CacheRecovered {
  Uuid cache;
  Uuid by;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.cache, s.by);
  }
  friend bool operator==(const CacheRecovered&, const CacheRecovered&) = default;
};
struct Downed {
  Uuid account;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.account);
  }
  friend bool operator==(const Downed&, const Downed&) = default;
};
struct Revived {
  Uuid account;
  Uuid by;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.account, s.by);
  }
  friend bool operator==(const Revived&, const Revived&) = default;
};
struct Extracted {
  Uuid account;
  float fuel = 0.0f;
  std::uint32_t items = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.account, s.fuel, s.items);
  }
  friend bool operator==(const Extracted&, const Extracted&) = default;
};
struct LanternOut {
  Uuid account;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.account);
  }
  friend bool operator==(const LanternOut&, const LanternOut&) = default;
};
struct Connection {
  Uuid account;
  bool connected = false;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.account, s.connected);
  }
  friend bool operator==(const Connection&, const Connection&) = default;
};
struct Notice {
  std::string text;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.text);
  }
  friend bool operator==(const Notice&, const Notice&) = default;
};
}  // namespace game_event

struct GameEvent final {
  using Discovery = game_event::Discovery;
  using BeaconLit = game_event::BeaconLit;
  using FuelDelivered = game_event::FuelDelivered;
  using ItemFound = game_event::ItemFound;
  using CacheRecovered = game_event::CacheRecovered;
  using Downed = game_event::Downed;
  using Revived = game_event::Revived;
  using Extracted = game_event::Extracted;
  using LanternOut = game_event::LanternOut;
  using Connection = game_event::Connection;
  using Notice = game_event::Notice;

  std::variant<Discovery, BeaconLit, FuelDelivered, ItemFound, CacheRecovered, Downed, Revived,
               Extracted, LanternOut, Connection, Notice>
      value;

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const GameEvent&, const GameEvent&) = default;
};

// The event's `kind` as scripts see it: "discovery", "beacon_lit", ...
std::string_view script_name(const GameEvent& event);

namespace entity_info {
struct Player {
  Uuid account;
  std::string name;
  std::uint8_t slot = 0;
  std::vector<std::string> cosmetics;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.account, s.name, s.slot, s.cosmetics);
  }
  friend bool operator==(const Player&, const Player&) = default;
};
struct Vein {
  float initial = 0.0f;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.initial);
  }
  friend bool operator==(const Vein&, const Vein&) = default;
};
struct Relic {
  std::string item;
  std::uint32_t count = 0;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.item, s.count);
  }
  friend bool operator==(const Relic&, const Relic&) = default;
};
struct Personal {
  std::string item;
  std::string anchor;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.item, s.anchor);
  }
  friend bool operator==(const Personal&, const Personal&) = default;
};
struct BeaconSite {
  Uuid discovery;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.discovery);
  }
  friend bool operator==(const BeaconSite&, const BeaconSite&) = default;
};
struct Beacon {
  Uuid beacon_id;
  std::optional<std::string> name;
  bool is_start = false;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.beacon_id, s.name, s.is_start);
  }
  friend bool operator==(const Beacon&, const Beacon&) = default;
};
struct Landmark {
  Uuid discovery;
  std::string anchor;
  bool wonder = false;
  bool already_claimed = false;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.discovery, s.anchor, s.wonder, s.already_claimed);
  }
  friend bool operator==(const Landmark&, const Landmark&) = default;
};
struct Cache {
  Uuid cache_id;
  Uuid crew;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.cache_id, s.crew);
  }
  friend bool operator==(const Cache&, const Cache&) = default;
};
struct Light {
  friend bool operator==(const Light&, const Light&) = default;
};
struct Moth {
  friend bool operator==(const Moth&, const Moth&) = default;
};
struct FuelPickup {
  float fuel = 0.0f;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.fuel);
  }
  friend bool operator==(const FuelPickup&, const FuelPickup&) = default;
};
}  // namespace entity_info

struct EntityInfo final {
  using Player = entity_info::Player;
  using Vein = entity_info::Vein;
  using Relic = entity_info::Relic;
  using Personal = entity_info::Personal;
  using BeaconSite = entity_info::BeaconSite;
  using Beacon = entity_info::Beacon;
  using Landmark = entity_info::Landmark;
  using Cache = entity_info::Cache;
  using Light = entity_info::Light;
  using Moth = entity_info::Moth;
  using FuelPickup = entity_info::FuelPickup;

  std::variant<Player, Vein, Relic, Personal, BeaconSite, Beacon, Landmark, Cache, Light, Moth,
               FuelPickup>
      value;

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const EntityInfo&, const EntityInfo&) = default;
};

// The description's `info_type` as scripts see it: "player", "vein", ...
std::string_view script_name(const EntityInfo& info);

namespace session_server {
struct Rejected {
  RejectReason reason;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.reason);
  }
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
struct EntityInfoMsg {
  std::uint32_t id = 0;
  EntityInfo info;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.id, s.info);
  }
  friend bool operator==(const EntityInfoMsg&, const EntityInfoMsg&) = default;
};
struct Event {
  GameEvent event;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.event);
  }
  friend bool operator==(const Event&, const Event&) = default;
};
struct SessionChat {
  Uuid from;
  std::string name;
  std::string text;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.from, s.name, s.text);
  }
  friend bool operator==(const SessionChat&, const SessionChat&) = default;
};
struct WorldDelta {
  std::uint64_t tick = 0;
  std::vector<BeaconState> beacons;
  bool tide = false;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.tick, s.beacons, s.tide);
  }
  friend bool operator==(const WorldDelta&, const WorldDelta&) = default;
};
struct VoiceRoom {
  std::string url;
  std::string token;
  std::string room;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.url, s.token, s.room);
  }
  friend bool operator==(const VoiceRoom&, const VoiceRoom&) = default;
};
struct Closed {
  std::string reason;
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.reason);
  }
  friend bool operator==(const Closed&, const Closed&) = default;
};
}  // namespace session_server

struct SessionServerMsg final {
  using Rejected = session_server::Rejected;
  using EntityInfoMsg = session_server::EntityInfoMsg;
  using Event = session_server::Event;
  using SessionChat = session_server::SessionChat;
  using WorldDelta = session_server::WorldDelta;
  using VoiceRoom = session_server::VoiceRoom;
  using Closed = session_server::Closed;

  std::variant<SessionWelcome, Rejected, EntityInfoMsg, Event, SessionChat, WorldDelta, Ended,
               VoiceRoom, Closed>
      value;

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.value);
  }
  friend bool operator==(const SessionServerMsg&, const SessionServerMsg&) = default;
};

// ---- encoding ------------------------------------------------------------------------------
// Client side: what the client writes and what it reads.
Bytes encode_hub_message(const HubClientMsg& msg);
Bytes encode_session_message(const SessionClientMsg& msg);
std::expected<HubServerMsg, ProtocolError> decode_hub_message(std::span<const std::uint8_t> in);
std::expected<SessionServerMsg, ProtocolError> decode_session_message(
    std::span<const std::uint8_t> in);

// Server side, for test servers: the same formats in the other direction.
Bytes encode_hub_server_message(const HubServerMsg& msg);
Bytes encode_session_server_message(const SessionServerMsg& msg);
std::expected<HubClientMsg, ProtocolError> decode_hub_client_message(
    std::span<const std::uint8_t> in);
std::expected<SessionClientMsg, ProtocolError> decode_session_client_message(
    std::span<const std::uint8_t> in);

}  // namespace ves::protocol
