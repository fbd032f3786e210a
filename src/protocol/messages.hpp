/*
 * Gives the two stream protocols their message types, with one wrapper around a std::variant for
 * each stream and direction. HubClientMsg and SessionClientMsg go to the server, HubServerMsg and
 * SessionServerMsg come back, and the functions at the end convert these four to and from bytes.
 * Alternatives that share a short name live in separate namespaces because their fields can
 * differ. RejectReason, GameEvent and EntityInfo are variants nested inside messages; display
 * texts and script names are looked up from their active alternative, so a change to one of them
 * must reach its lookup as well.
 */
#pragma once
// The stream messages of the hub and expedition protocols. Field order is wire order: each
// VES_WIRE_RECORD lists the fields exactly as they travel, and the codec derives both
// directions from it. Fields named `extra*` travel with their wire type but mean nothing to
// the client.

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

#include "protocol/codec.hpp"
#include "protocol/columns.hpp"
#include "protocol/error.hpp"
#include "protocol/uuid.hpp"

namespace ves::protocol {

// 32-byte digests and keys.
using Digest = std::array<std::uint8_t, 32>;

// The numbers a client announces in its Hello besides the content's own.
inline constexpr std::uint16_t kProtocolVersion = 2;  // wire format of these messages
// As wide as `Hello::sim`, 32 bits, while the protocol and terrain numbers are 16.
inline constexpr std::uint32_t kSimVersion = 1;       // movement and world rules
inline constexpr std::uint16_t kWorldgenVersion = 1;  // terrain generation the chunks come from
// A view of a literal; `Hello::client` owns its text, so a caller has to build a std::string from
// this.
inline constexpr std::string_view kClientVersion = "0.1.0";  // this client's release

// What a client takes from its loaded content once per connect.
struct ContentIdentity final {
  // Members stand in another order than in Hello and have no wire record, so never fill one struct
  // from the other by position; `Hello::make` copies by name.
  Digest content_hash{};
  std::uint32_t content_version = 0;
  // This and the next two are preset from the constants, which leaves the hash and
  // `content_version` for the caller to fill.
  std::uint32_t sim = kSimVersion;
  std::uint16_t protocol = kProtocolVersion;
  std::uint16_t worldgen = kWorldgenVersion;
  friend bool operator==(const ContentIdentity&, const ContentIdentity&) = default;
};

// Shared by the hub and session streams, so changing a field alters both formats at once.
struct Hello final {
  std::uint16_t protocol = kProtocolVersion;
  std::uint32_t content_version = 0;
  Digest content_hash{};
  std::uint16_t worldgen = kWorldgenVersion;
  std::uint32_t sim = kSimVersion;
  std::string client;
  std::string ticket;

  // Takes the strings by value and moves them into the result; pass temporaries or moved strings
  // to avoid a copy.
  static Hello make(const ContentIdentity& identity, std::string client, std::string ticket);

  // The 32-byte hash travels between `content_version` and `worldgen`. Moving a name in this list
  // changes the format even if the members stay put.
  VES_WIRE_RECORD(Hello, protocol, content_version, content_hash, worldgen, sim, client, ticket)
};

// ---- client to server ----------------------------------------------------------------------

namespace hub_client {
// Names its channel, whereas the session's `Chat` has the text alone.
struct Chat {
  std::string channel;
  std::string text;
  VES_WIRE_RECORD(Chat, channel, text)
};
struct Emote {
  std::string emote;
  VES_WIRE_RECORD(Emote, emote)
};
// Has the shape of the session's `Numeric` but is a distinct type, so neither fits into the
// other's variant by mistake.
struct Numeric {
  std::uint32_t value = 0;
  VES_WIRE_RECORD(Numeric, value)
};
// Carries no fields: which alternative the variant holds is the whole message.
struct Leave {
  VES_WIRE_RECORD(Leave)
};
}  // namespace hub_client

struct HubClientMsg final {
  using Chat = hub_client::Chat;
  using Emote = hub_client::Emote;
  using Numeric = hub_client::Numeric;
  using Leave = hub_client::Leave;

  // `Hello` comes first, so a default-constructed message holds a Hello with empty strings.
  std::variant<Hello, Chat, Emote, Numeric, Leave> value;

  VES_WIRE_RECORD(HubClientMsg, value)
};

namespace session_client {
struct Chat {
  std::string text;
  VES_WIRE_RECORD(Chat, text)
};
// EntityInfoMsg has an id of the same width, so an answer can be matched to its request.
struct Numeric {
  std::uint32_t id = 0;
  VES_WIRE_RECORD(Numeric, id)
};
struct Leave {
  VES_WIRE_RECORD(Leave)
};
}  // namespace session_client

struct SessionClientMsg final {
  using Chat = session_client::Chat;
  // Asks for the description of an entity id not seen yet; answered with EntityInfoMsg.
  using Numeric = session_client::Numeric;
  using Leave = session_client::Leave;

  // Without an `Emote` the positions differ from HubClientMsg: `Numeric` is index 2 here and index
  // 3 there.
  std::variant<Hello, Chat, Numeric, Leave> value;

  VES_WIRE_RECORD(SessionClientMsg, value)
};

// ---- shared pieces -------------------------------------------------------------------------

namespace reject {
// Carries three of the numbers a Hello announces, in the same widths; `worldgen` and
// `content_hash` are not among them.
struct UpdateRequired {
  std::uint16_t protocol = 0;
  std::uint32_t content_version = 0;
  std::uint32_t sim = 0;
  VES_WIRE_RECORD(UpdateRequired, protocol, content_version, sim)
};
// This and the reasons up to `ExpeditionEnded` are empty; their type alone selects the text.
struct InvalidTicket {
  VES_WIRE_RECORD(InvalidTicket)
};
struct TicketExpired {
  VES_WIRE_RECORD(TicketExpired)
};
struct WrongServer {
  VES_WIRE_RECORD(WrongServer)
};
struct ServerFull {
  VES_WIRE_RECORD(ServerFull)
};
struct ExpeditionNotFound {
  VES_WIRE_RECORD(ExpeditionNotFound)
};
struct ExpeditionEnded {
  VES_WIRE_RECORD(ExpeditionEnded)
};
// The one reason with free text, which `text()` appends to its prefix: "disk" gives "sunucu
// hatası: disk".
struct ServerError {
  std::string text;
  VES_WIRE_RECORD(ServerError, text)
};
}  // namespace reject

// Default-constructed it holds `UpdateRequired` with zeros, so a reason left unset reads as
// "güncelleme gerekli".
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

  VES_WIRE_RECORD(RejectReason, value)
};

// The text scripts receive as the reason of a refusal.
std::string text(const RejectReason& reason);

struct Profile final {
  Uuid account;
  std::string name;
  std::vector<std::string> cosmetics;
  std::optional<std::string> extra;
  // Unset is not the same as nil: the former holds no value, the latter is an id of sixteen zero
  // bytes.
  std::optional<Uuid> crew;
  VES_WIRE_RECORD(Profile, account, name, cosmetics, extra, crew)
};

// ---- hub server to client ------------------------------------------------------------------

namespace hub_server {
struct HubWelcome {
  std::string shard;
  std::uint32_t net_id = 0;
  Uuid account;
  std::uint64_t tick = 0;
  // Starts at 0, so check it before dividing a tick count by it. At 20, a span of 100 ticks lasts
  // 5 seconds.
  std::uint32_t tick_hz = 0;
  VES_WIRE_RECORD(HubWelcome, shard, net_id, account, tick, tick_hz)
};
// Wraps the same RejectReason as the session's `Rejected`, so one `text()` serves both streams.
struct Rejected {
  RejectReason reason;
  VES_WIRE_RECORD(Rejected, reason)
};
struct Avatar {
  std::uint32_t id = 0;
  Profile profile;
  VES_WIRE_RECORD(Avatar, id, profile)
};
struct HubChat {
  std::string channel;
  Uuid from;
  std::string name;
  std::string text;
  VES_WIRE_RECORD(HubChat, channel, from, name, text)
};
// Identifies the sender by number alone, unlike `HubChat`, which brings account and name along.
struct HubEmote {
  std::uint32_t id = 0;
  std::string emote;
  VES_WIRE_RECORD(HubEmote, id, emote)
};
struct Notice {
  std::string text;
  VES_WIRE_RECORD(Notice, text)
};
struct Closed {
  std::string reason;
  VES_WIRE_RECORD(Closed, reason)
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

  // Welcome and refusal are alternatives of one variant, so test which one arrived first; std::get
  // on the wrong one throws.
  std::variant<HubWelcome, Rejected, Avatar, HubChat, HubEmote, Notice, Closed> value;

  VES_WIRE_RECORD(HubServerMsg, value)
};

// ---- expedition server to client -----------------------------------------------------------

// Kinds of chunk; the client only looks at the index.
enum class ChunkKind : std::uint8_t { Kind0, Kind1, Kind2, Kind3, Kind4, Kind5 };
// The number of enumerators, chosen by argument type while the value passed is ignored. Adding a
// `Kind6` means returning 7 here.
constexpr unsigned wire_variants(ChunkKind) { return 6; }

struct ChunkRef final {
  // Signed, like the origin in WorldInfo, so negative coordinates can be represented.
  std::int32_t x = 0;
  std::int32_t z = 0;
  // Has to stay in the record: it travels between `z` and `kind`, and dropping it would shift the
  // fields behind it.
  std::uint32_t extra = 0;
  ChunkKind kind = ChunkKind::Kind0;
  // Lower-case hexadecimal digest of the package, 64 characters.
  std::string id;
  // Only chunks with a key are fetched.
  std::optional<Digest> key;
  VES_WIRE_RECORD(ChunkRef, x, z, extra, kind, id, key)
};

struct WorldInfo final {
  // Signed while `radius` is unsigned. Mixed without a cast, -3 plus a radius of 2 gives
  // 4294967295 instead of -1.
  std::int32_t origin_x = 0;
  std::int32_t origin_z = 0;
  // Region radius in chunks; callers compute with it as a signed 32-bit value.
  std::uint32_t radius = 0;
  std::uint64_t extra = 0;
  // Base URL of the chunk packages, ending in "/".
  std::string chunk_base;
  // Entries without a key are listed too, so the size of this list is not the number of packages
  // to fetch.
  std::vector<ChunkRef> chunks;
  VES_WIRE_RECORD(WorldInfo, origin_x, origin_z, radius, extra, chunk_base, chunks)
};

struct CrewMember final {
  Uuid account;
  std::string name;
  // One byte, the same width as `slot` in `entity_info::Player`.
  std::uint8_t slot = 0;
  VES_WIRE_RECORD(CrewMember, account, name, slot)
};

// Declared at namespace level like Ended, so SessionServerMsg uses both without an alias.
struct SessionWelcome final {
  Uuid expedition_id;
  Uuid crew_id;
  std::string crew_name;
  std::uint32_t net_id = 0;
  Uuid account;
  std::uint64_t tick = 0;
  std::uint32_t tick_hz = 0;
  // Travels inline with its whole chunk list, so this message grows with the region, while
  // MAX_FRAME allows a payload of 4194304 bytes.
  WorldInfo world;
  bool tide = false;
  // Not optional: a welcome without a beacon can only carry the nil id, which `is_nil` detects.
  Uuid start_beacon;
  std::vector<CrewMember> crew;
  bool resumed = false;
  VES_WIRE_RECORD(SessionWelcome, expedition_id, crew_id, crew_name, net_id, account, tick, tick_hz,
                  world, tide, start_beacon, crew, resumed)
};

// Brings its own id, so a reader of `WorldDelta::beacons` need not rely on list position.
struct BeaconState final {
  Uuid id;
  float fuel = 0.0f;
  float radius = 0.0f;
  VES_WIRE_RECORD(BeaconState, id, fuel, radius)
};

enum class EndOutcome : std::uint8_t { Returned, Lost };
// Raise this together with the enum and extend `name()`, which reads any value but `Lost` as
// "returned".
constexpr unsigned wire_variants(EndOutcome) { return 2; }
// "returned" or "lost".
std::string_view name(EndOutcome outcome);

namespace item_extra {
struct First {
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::uint32_t c = 0;
  std::uint16_t d = 0;
  VES_WIRE_RECORD(First, a, b, c, d)
};
// The letters do not line up with `First`: this one starts with an extra 64-bit number, so `c` is
// signed here and unsigned there.
struct Second {
  std::uint64_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;
  std::uint32_t d = 0;
  std::uint16_t e = 0;
  VES_WIRE_RECORD(Second, a, b, c, d, e)
};
}  // namespace item_extra

struct ItemRecordExtra final {
  using First = item_extra::First;
  using Second = item_extra::Second;
  std::variant<First, Second> value;
  VES_WIRE_RECORD(ItemRecordExtra, value)
};

struct ItemRecord final {
  std::string item;
  std::uint32_t count = 0;
  // Decoded although unused. Ended holds these records in a list, so leaving out the two 16-byte
  // ids, the number or the variant would make the next record start in the wrong place.
  Uuid extra_a;
  Uuid extra_b;
  std::uint64_t extra_n = 0;
  ItemRecordExtra extra;
  VES_WIRE_RECORD(ItemRecord, item, count, extra_a, extra_b, extra_n, extra)
};

struct Ended final {
  EndOutcome outcome = EndOutcome::Returned;
  float duration_s = 0.0f;
  float fuel_home = 0.0f;
  float fuel_delivered = 0.0f;
  std::vector<ItemRecord> items;
  // Ids alone; the kind and the finder are fields of `game_event::Discovery`.
  std::vector<Uuid> discoveries;
  std::uint32_t charted_chunks = 0;
  bool extra = false;
  VES_WIRE_RECORD(Ended, outcome, duration_s, fuel_home, fuel_delivered, items, discoveries,
                  charted_chunks, extra)
};

enum class DiscoveryKind : std::uint8_t { FirstFire, Anchor, Wonder };
// Matches the three strings of `name()`; a fourth enumerator left out of that switch would read as
// "first_fire".
constexpr unsigned wire_variants(DiscoveryKind) { return 3; }
// "first_fire", "anchor" or "wonder".
std::string_view name(DiscoveryKind kind);

namespace game_event {
struct Discovery {
  Uuid discovery;
  DiscoveryKind discovery_kind = DiscoveryKind::FirstFire;
  // Test before dereferencing: reading an unset optional is undefined, and unset differs from an
  // empty string.
  std::optional<std::string> anchor;
  Uuid by;
  // Lets the event be shown without looking up the account. `FuelDelivered` and `ItemFound` have
  // no such field and leave the lookup to the reader.
  std::string by_name;
  bool already_claimed = false;
  VES_WIRE_RECORD(Discovery, discovery, discovery_kind, anchor, by, by_name, already_claimed)
};
struct BeaconLit {
  Uuid beacon;
  Uuid by;
  std::string by_name;
  VES_WIRE_RECORD(BeaconLit, beacon, by, by_name)
};
struct FuelDelivered {
  Uuid beacon;
  Uuid by;
  float amount = 0.0f;
  VES_WIRE_RECORD(FuelDelivered, beacon, by, amount)
};
struct ItemFound {
  Uuid by;
  std::string item;
  std::uint32_t count = 0;
  VES_WIRE_RECORD(ItemFound, by, item, count)
};
struct CacheRecovered {
  Uuid cache;
  Uuid by;
  VES_WIRE_RECORD(CacheRecovered, cache, by)
};
struct Downed {
  Uuid account;
  VES_WIRE_RECORD(Downed, account)
};
// Both ids have the same type, so swapping them compiles; `account` is the subject, as in
// `Downed`.
struct Revived {
  Uuid account;
  Uuid by;
  VES_WIRE_RECORD(Revived, account, by)
};
struct Extracted {
  Uuid account;
  float fuel = 0.0f;
  // A count, not a list; the records themselves travel in Ended.
  std::uint32_t items = 0;
  VES_WIRE_RECORD(Extracted, account, fuel, items)
};
struct LanternOut {
  Uuid account;
  VES_WIRE_RECORD(LanternOut, account)
};
struct Connection {
  Uuid account;
  // One alternative serves both states, so a reader must look at this flag and not just at the
  // name "connection".
  bool connected = false;
  VES_WIRE_RECORD(Connection, account, connected)
};
struct Notice {
  std::string text;
  VES_WIRE_RECORD(Notice, text)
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

  // The order is the index into the name table of `script_name`, from `Discovery` at 0 to `Notice`
  // at 10. The assertion there compares counts, not order, so swapping two alternatives compiles
  // and mislabels events.
  std::variant<Discovery, BeaconLit, FuelDelivered, ItemFound, CacheRecovered, Downed, Revived,
               Extracted, LanternOut, Connection, Notice>
      value;

  VES_WIRE_RECORD(GameEvent, value)
};

// The event's `kind` as scripts see it: "discovery", "beacon_lit", ...
std::string_view script_name(const GameEvent& event);

namespace entity_info {
struct Player {
  Uuid account;
  std::string name;
  std::uint8_t slot = 0;
  std::vector<std::string> cosmetics;
  VES_WIRE_RECORD(Player, account, name, slot, cosmetics)
};
struct Vein {
  float initial = 0.0f;
  VES_WIRE_RECORD(Vein, initial)
};
struct Relic {
  std::string item;
  std::uint32_t count = 0;
  VES_WIRE_RECORD(Relic, item, count)
};
// Has an anchor text where `Relic` has a count, so the two need separate handling despite the
// shared `item`.
struct Personal {
  std::string item;
  std::string anchor;
  VES_WIRE_RECORD(Personal, item, anchor)
};
struct BeaconSite {
  Uuid discovery;
  VES_WIRE_RECORD(BeaconSite, discovery)
};
struct Beacon {
  Uuid beacon_id;
  // May be unset, so a display needs a fallback.
  std::optional<std::string> name;
  bool is_start = false;
  VES_WIRE_RECORD(Beacon, beacon_id, name, is_start)
};
// Marks a wonder with a bool where `Discovery` uses DiscoveryKind, and its anchor is mandatory
// where the event's is optional.
struct Landmark {
  Uuid discovery;
  std::string anchor;
  bool wonder = false;
  bool already_claimed = false;
  VES_WIRE_RECORD(Landmark, discovery, anchor, wonder, already_claimed)
};
struct Cache {
  Uuid cache_id;
  Uuid crew;
  VES_WIRE_RECORD(Cache, cache_id, crew)
};
// Empty like `Moth`: the type is all there is, and `script_name` still gives it a name.
struct Light {
  VES_WIRE_RECORD(Light)
};
struct Moth {
  VES_WIRE_RECORD(Moth)
};
struct FuelPickup {
  float fuel = 0.0f;
  VES_WIRE_RECORD(FuelPickup, fuel)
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

  // Position picks the script name here as well, from `Player` at 0 to `FuelPickup` at 10. Add a
  // new alternative and its name at the same position.
  std::variant<Player, Vein, Relic, Personal, BeaconSite, Beacon, Landmark, Cache, Light, Moth,
               FuelPickup>
      value;

  VES_WIRE_RECORD(EntityInfo, value)
};

// The description's `info_type` as scripts see it: "player", "vein", ...
std::string_view script_name(const EntityInfo& info);

namespace session_server {
struct Rejected {
  RejectReason reason;
  VES_WIRE_RECORD(Rejected, reason)
};
// The id has the width of an EntityMap key, so description and state of an entity can be joined by
// it.
struct EntityInfoMsg {
  std::uint32_t id = 0;
  EntityInfo info;
  VES_WIRE_RECORD(EntityInfoMsg, id, info)
};
struct Event {
  GameEvent event;
  VES_WIRE_RECORD(Event, event)
};
struct SessionChat {
  Uuid from;
  std::string name;
  std::string text;
  VES_WIRE_RECORD(SessionChat, from, name, text)
};
struct WorldDelta {
  std::uint64_t tick = 0;
  std::vector<BeaconState> beacons;
  // A plain bool, so each delta states it, even when only beacons are of interest.
  bool tide = false;
  VES_WIRE_RECORD(WorldDelta, tick, beacons, tide)
};
struct VoiceRoom {
  std::string url;
  std::string token;
  std::string room;
  VES_WIRE_RECORD(VoiceRoom, url, token, room)
};
struct Closed {
  std::string reason;
  VES_WIRE_RECORD(Closed, reason)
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

  // `SessionWelcome` is index 0 and `Ended` index 6, mixed in with the alternatives from
  // `session_server`.
  std::variant<SessionWelcome, Rejected, EntityInfoMsg, Event, SessionChat, WorldDelta, Ended,
               VoiceRoom, Closed>
      value;

  VES_WIRE_RECORD(SessionServerMsg, value)
};

// ---- encoding ------------------------------------------------------------------------------
// Client side: what the client writes and what it reads.
Bytes encode_hub_message(const HubClientMsg& msg);
Bytes encode_session_message(const SessionClientMsg& msg);
// The result owns its strings and lists, so `in` has to live only for the call. A failure yields
// the error and no partial message.
std::expected<HubServerMsg, ProtocolError> decode_hub_message(std::span<const std::uint8_t> in);
// Nothing here tells the streams apart; the caller must know that the bytes came from a session.
std::expected<SessionServerMsg, ProtocolError> decode_session_message(
    std::span<const std::uint8_t> in);

// Server side, for test servers: the same formats in the other direction.
Bytes encode_hub_server_message(const HubServerMsg& msg);
Bytes encode_session_server_message(const SessionServerMsg& msg);
// Reads the type `encode_hub_message` writes, so a test can send a message through both.
std::expected<HubClientMsg, ProtocolError> decode_hub_client_message(
    std::span<const std::uint8_t> in);
std::expected<SessionClientMsg, ProtocolError> decode_session_client_message(
    std::span<const std::uint8_t> in);

}  // namespace ves::protocol
