// What scripts read of an expedition: the events of a poll, the entities, the local player's
// private state and entity descriptions. Every Dictionary is built key by key in a fixed order,
// which scripts may rely on.

#include <chrono>
#include <string>
#include <variant>

#include "extension/ves_expedition.hpp"

namespace ves::ext {

namespace {

using e::Array;
using e::Dictionary;
using e::String;

// Joins the call operators of several lambdas into one visitor, so std::visit picks the handler by
// the alternative's type. The visitors below have no catch-all, so a new alternative does not
// compile until it gets its own handler.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 16 does not deduce an aggregate's arguments without a guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

String uuid(const protocol::Uuid& id) { return String(id.to_string()); }
String text(const std::string& t) { return String(t); }
// A missing text becomes an empty one. The key is then still present, but scripts cannot tell a
// missing text from an empty one.
String optional_text(const std::optional<std::string>& t) { return String(t ? *t : ""); }
// The widening is exact and therefore shows the float's own rounding: 0.1f reaches scripts as
// about 0.10000000149. Compare such values with a tolerance.
double widened(float f) { return double(f); }

Array cosmetics(const std::vector<std::string>& list) {
  Array out;
  for (const auto& c : list) out.push_back(text(c));
  return out;
}

// Counts only the references whose kind is 1 to 4, so the total can be smaller than the chunk
// list. Kinds 0, 1, 4 and 5 give 2.
int64_t chunks_total(const protocol::WorldInfo& world) {
  int64_t n = 0;
  for (const auto& ref : world.chunks) {
    auto k = uint8_t(ref.kind);
    if (k >= 1 && k <= 4) ++n;
  }
  return n;
}

// Called for the client's own Welcome event in poll. The server message of the same type yields
// nothing in message_dictionary, so scripts get one welcome, not two.
Dictionary welcome_dictionary(const protocol::SessionWelcome& w) {
  Dictionary d;
  d.set("type", "welcome");
  d.set("expedition_id", uuid(w.expedition_id));
  d.set("crew_id", uuid(w.crew_id));
  d.set("crew_name", text(w.crew_name));
  d.set("net_id", int64_t{w.net_id});
  d.set("account", uuid(w.account));
  // The tick is handed over bit for bit.
  d.set("tick", int64_t(w.tick));
  d.set("tick_hz", int64_t{w.tick_hz});
  d.set("origin_x", int64_t{w.world.origin_x});
  d.set("origin_z", int64_t{w.world.origin_z});
  d.set("radius", int64_t{w.world.radius});
  d.set("chunks_total", chunks_total(w.world));
  d.set("tide", w.tide);
  d.set("start_beacon", uuid(w.start_beacon));
  d.set("resumed", w.resumed);
  Array crew;
  for (const auto& m : w.crew) {
    Dictionary c;
    c.set("account", uuid(m.account));
    c.set("name", text(m.name));
    c.set("slot", int64_t{m.slot});
    crew.push_back(c);
  }
  d.set("crew", crew);
  return d;
}

// The Dictionary of one server message, or none for the two the client reports by themselves.
std::optional<Dictionary> message_dictionary(const protocol::SessionServerMsg& msg) {
  using M = protocol::SessionServerMsg;
  // std::visit needs the same return type from every handler. That is why each lambda spells out
  // the optional, even where it always has a value.
  return std::visit(
      Overloaded{
          [](const protocol::SessionWelcome&) -> std::optional<Dictionary> { return std::nullopt; },
          [](const M::Rejected&) -> std::optional<Dictionary> { return std::nullopt; },
          [](const M::EntityInfoMsg& m) -> std::optional<Dictionary> {
            Dictionary d = entity_to_dictionary(m.info);
            // entity_to_dictionary has already stored the entity's kind under type. This line
            // replaces it with the event's type, and the kind moves to info_type. Set before that
            // call's result, the event type would be lost.
            d.set("type", "entity_info");
            d.set("info_type", String(protocol::script_name(m.info)));
            d.set("id", int64_t{m.id});
            return d;
          },
          [](const M::Event& m) -> std::optional<Dictionary> {
            Dictionary d = event_to_dictionary(m.event);
            // No clash here: event_to_dictionary names the event under kind and leaves type free.
            d.set("type", "event");
            return d;
          },
          [](const M::SessionChat& m) -> std::optional<Dictionary> {
            Dictionary d;
            d.set("type", "chat");
            d.set("from", uuid(m.from));
            d.set("name", text(m.name));
            d.set("text", text(m.text));
            return d;
          },
          [](const M::WorldDelta& m) -> std::optional<Dictionary> {
            Dictionary d;
            d.set("type", "world_delta");
            Array beacons;
            // Lists the beacons this message carries. An empty list still sets the key, so scripts
            // can loop over it without checking.
            for (const auto& b : m.beacons) {
              Dictionary bd;
              bd.set("id", uuid(b.id));
              bd.set("fuel", widened(b.fuel));
              bd.set("radius", widened(b.radius));
              beacons.push_back(bd);
            }
            d.set("beacons", beacons);
            d.set("tide", m.tide);
            return d;
          },
          [](const protocol::Ended& m) -> std::optional<Dictionary> {
            Dictionary d;
            d.set("type", "ended");
            d.set("outcome", String(protocol::name(m.outcome)));
            d.set("duration_s", widened(m.duration_s));
            d.set("fuel_home", widened(m.fuel_home));
            d.set("fuel_delivered", widened(m.fuel_delivered));
            Array items;
            for (const auto& it : m.items) {
              Dictionary id;
              id.set("item", text(it.item));
              id.set("count", int64_t{it.count});
              items.push_back(id);
            }
            d.set("items", items);
            // Only the number of discoveries is passed on, not the list. The conversion uses
            // parentheses because braces reject narrowing an unsigned size to a signed integer.
            d.set("discoveries", int64_t(m.discoveries.size()));
            d.set("charted_chunks", int64_t{m.charted_chunks});
            return d;
          },
          [](const M::VoiceRoom& m) -> std::optional<Dictionary> {
            Dictionary d;
            d.set("type", "voice");
            d.set("url", text(m.url));
            d.set("token", text(m.token));
            d.set("room", text(m.room));
            return d;
          },
          [](const M::Closed& m) -> std::optional<Dictionary> {
            // Has the same type and keys as the client's own Closed event in poll, so scripts
            // handle both with one branch.
            Dictionary d;
            d.set("type", "closed");
            d.set("reason", text(m.reason));
            return d;
          },
      },
      msg.value);
}

}  // namespace

void request_info_if_connected(client::SessionClient& client, uint32_t id) {
  // The client queues commands only while connected and drops them otherwise.
  client.request_entity_info(id);
}

// Answers from the descriptions the client already holds. An id described as something other than
// a player falls through to the request just like an unknown one. Both then give empty texts, and
// a later call succeeds once a player description has arrived. The texts are copied, so the pair
// does not depend on the map entry.
std::pair<std::string, std::string> lookup_speaker_identity(client::SessionClient& client,
                                                           uint32_t net_id) {
  auto it = client.entity_info.find(net_id);
  if (it != client.entity_info.end()) {
    if (auto* p = std::get_if<protocol::EntityInfo::Player>(&it->second.value))
      return {p->account.to_string(), p->name};
  }
  request_info_if_connected(client, net_id);
  return {};
}

// Serves both the entity_info query and the polled entity_info event. Only type is common to all
// kinds; the other keys depend on it, and a Light or Moth has none, so scripts must look at type
// first.
Dictionary entity_to_dictionary(const protocol::EntityInfo& info) {
  using I = protocol::EntityInfo;
  Dictionary d;
  d.set("type", String(protocol::script_name(info)));
  std::visit(Overloaded{
                 [&](const I::Player& p) {
                   d.set("account", uuid(p.account));
                   d.set("name", text(p.name));
                   d.set("slot", int64_t{p.slot});
                   d.set("cosmetics", cosmetics(p.cosmetics));
                 },
                 [&](const I::Vein& v) { d.set("initial", widened(v.initial)); },
                 [&](const I::Relic& r) {
                   d.set("item", text(r.item));
                   d.set("count", int64_t{r.count});
                 },
                 [&](const I::Personal& p) {
                   d.set("item", text(p.item));
                   d.set("anchor", text(p.anchor));
                 },
                 [&](const I::BeaconSite& b) { d.set("discovery", uuid(b.discovery)); },
                 [&](const I::Beacon& b) {
                   d.set("beacon_id", uuid(b.beacon_id));
                   d.set("name", optional_text(b.name));
                   d.set("is_start", b.is_start);
                 },
                 [&](const I::Landmark& l) {
                   d.set("discovery", uuid(l.discovery));
                   d.set("anchor", text(l.anchor));
                   d.set("wonder", l.wonder);
                   d.set("already_claimed", l.already_claimed);
                 },
                 [&](const I::Cache& c) {
                   d.set("cache_id", uuid(c.cache_id));
                   d.set("crew", uuid(c.crew));
                 },
                 [](const I::Light&) {},
                 [](const I::Moth&) {},
                 [&](const I::FuelPickup& f) { d.set("fuel", widened(f.fuel)); },
             },
             info.value);
  return d;
}

// The keys after kind depend on the kind. The name is kept out of type because the polled event
// puts its own value there.
Dictionary event_to_dictionary(const protocol::GameEvent& event) {
  using G = protocol::GameEvent;
  Dictionary d;
  d.set("kind", String(protocol::script_name(event)));
  std::visit(Overloaded{
                 [&](const G::Discovery& v) {
                   d.set("discovery", uuid(v.discovery));
                   // Has a longer key because kind already holds the name of the event itself.
                   d.set("discovery_kind", String(protocol::name(v.discovery_kind)));
                   // The key is set even without an anchor, then with an empty text.
                   d.set("anchor", optional_text(v.anchor));
                   d.set("by", uuid(v.by));
                   d.set("by_name", text(v.by_name));
                   d.set("already_claimed", v.already_claimed);
                 },
                 [&](const G::BeaconLit& v) {
                   d.set("beacon", uuid(v.beacon));
                   d.set("by", uuid(v.by));
                   d.set("by_name", text(v.by_name));
                 },
                 [&](const G::FuelDelivered& v) {
                   d.set("beacon", uuid(v.beacon));
                   d.set("by", uuid(v.by));
                   d.set("amount", widened(v.amount));
                 },
                 [&](const G::ItemFound& v) {
                   d.set("by", uuid(v.by));
                   d.set("item", text(v.item));
                   d.set("count", int64_t{v.count});
                 },
                 [&](const G::CacheRecovered& v) {
                   d.set("cache", uuid(v.cache));
                   d.set("by", uuid(v.by));
                 },
                 [&](const G::Downed& v) { d.set("account", uuid(v.account)); },
                 [&](const G::Revived& v) {
                   d.set("account", uuid(v.account));
                   d.set("by", uuid(v.by));
                 },
                 [&](const G::Extracted& v) {
                   d.set("account", uuid(v.account));
                   d.set("fuel", widened(v.fuel));
                   // A count here, whereas items in the ended message is a list of item records.
                   d.set("items", int64_t{v.items});
                 },
                 [&](const G::LanternOut& v) { d.set("account", uuid(v.account)); },
                 [&](const G::Connection& v) {
                   d.set("account", uuid(v.account));
                   d.set("connected", v.connected);
                 },
                 [&](const G::Notice& v) { d.set("text", text(v.text)); },
             },
             event.value);
  return d;
}

Dictionary me_to_dictionary(const protocol::PlayerState& s) {
  Dictionary d;
  d.set("state", String(protocol::name(s.state)));
  d.set("exposure", widened(s.exposure));
  d.set("protection", widened(s.protection));
  d.set("fog", widened(s.fog));
  d.set("fuel", widened(s.fuel));
  d.set("crew_fuel", widened(s.crew_fuel));
  d.set("carry_kg", widened(s.carry_kg));
  d.set("items", int64_t{s.items});
  d.set("lantern_tier", int64_t{s.lantern_tier});
  d.set("lantern_lit", s.lantern_lit);
  d.set("dim", widened(s.dim));
  d.set("burst_cd", widened(s.burst_cd));
  // Without an interaction the three interact keys become -1, an empty text and 0.0. A progress of
  // 0.0 can also belong to a real interaction, so test the target, where -1 means none.
  d.set("interact_target", s.interact ? int64_t{s.interact->target} : int64_t{-1});
  d.set("interact_kind", String(s.interact ? protocol::name(s.interact->kind) : ""));
  d.set("interact_progress", s.interact ? widened(s.interact->progress) : 0.0);
  d.set("extract_progress", widened(s.extract_progress));
  // Uses -1 for nothing carried, which keeps 0 usable as a real value.
  d.set("carrying", s.carrying ? int64_t{*s.carrying} : int64_t{-1});
  return d;
}

// Turns the client's events into Dictionaries in the order the client gives them. Each one carries
// a type key for scripts to branch on; without a client the array is empty.
Array VesExpedition::poll() {
  Array out;
  if (!net_client) return out;
  for (auto& ev : net_client->poll()) {
    using E = client::SessionEvent;
    std::optional<Dictionary> d = std::visit(
        Overloaded{
            [](const E::Welcome& w) -> std::optional<Dictionary> {
              return welcome_dictionary(w.welcome);
            },
            [](const E::Rejected& r) -> std::optional<Dictionary> {
              Dictionary d;
              d.set("type", "rejected");
              // The reason arrives as a coded value and is turned into readable text here, while
              // the closed event already carries its text.
              d.set("reason", text(protocol::text(r.reason)));
              return d;
            },
            [](const E::Message& m) { return message_dictionary(m.message); },
            [](const E::ChunkReady& c) -> std::optional<Dictionary> {
              // Carries only the coordinates, no chunk data. They are the same cx and cz that
              // chunk_mesh, chunk_decor and chunk_info take.
              Dictionary d;
              d.set("type", "chunk_ready");
              d.set("cx", int64_t{c.x});
              d.set("cz", int64_t{c.z});
              return d;
            },
            [](const E::ChunkFailed& c) -> std::optional<Dictionary> {
              Dictionary d;
              d.set("type", "chunk_failed");
              d.set("cx", int64_t{c.x});
              d.set("cz", int64_t{c.z});
              d.set("error", text(c.text));
              return d;
            },
            [this](const E::VoiceSpeaker& v) -> std::optional<Dictionary> {
              // A speaker not yet described is reported anyway, with empty account and name, and
              // the lookup asks for the description. Scripts can keep the net_id and fill in the
              // name when the entity_info event arrives.
              auto [account, name] = lookup_speaker_identity(*net_client, v.net_id);
              Dictionary d;
              d.set("type", "voice_speaker");
              d.set("net_id", int64_t{v.net_id});
              d.set("account", text(account));
              d.set("name", text(name));
              return d;
            },
            [](const E::Closed& c) -> std::optional<Dictionary> {
              Dictionary d;
              d.set("type", "closed");
              d.set("reason", text(c.reason));
              return d;
            },
        },
        ev.value);
    // Server messages that yield no Dictionary are dropped here, so the array can be shorter than
    // the client's event list.
    if (d) out.push_back(*d);
  }
  return out;
}

// Empty both without a client and before the client has a player state, so scripts should test for
// emptiness before reading keys.
Dictionary VesExpedition::me() const {
  if (!net_client || !net_client->me) return {};
  return me_to_dictionary(*net_client->me);
}

Array VesExpedition::entities() const {
  Array out;
  if (!net_client) return out;
  for (const auto& en : net_client->entities()) {
    Dictionary d;
    d.set("id", int64_t{en.id});
    // The entity holds its kind as a raw value, so it is cast to the enum to get a name. The state
    // below stays a plain number.
    d.set("kind", String(protocol::name(protocol::EntityKind(en.kind))));
    d.set("pos", e::Vector3{en.x, en.y, en.z});
    d.set("yaw", widened(en.yaw));
    d.set("state", int64_t{en.state});
    d.set("value", widened(en.value));
    out.push_back(d);
  }
  return out;
}

// Answers at once when the client knows the entity. Otherwise it returns an empty Dictionary and
// asks for the description, so scripts call again later or wait for the polled entity_info event.
// Here type holds the entity's kind, which the polled event has under info_type.
Dictionary VesExpedition::entity_info(int64_t id) const {
  if (!net_client) return {};
  // Only the low 32 bits count: 4294967297 looks up id 1, and -1 looks up 4294967295.
  const uint32_t key = low_u32(id);
  auto it = net_client->entity_info.find(key);
  if (it != net_client->entity_info.end()) return entity_to_dictionary(it->second);
  // Queuing the request leaves everything the queries read as it was.
  request_info_if_connected(const_cast<client::SessionClient&>(*net_client), key);
  return {};
}

}  // namespace ves::ext
