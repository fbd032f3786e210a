/*
 * Connects the lobby's script calls to a client::HubClient and converts what it reports into
 * engine values. A successful start installs the client; set_input then stores one quantized input
 * frame, and process sends copies of it at the client's tick rate. Server messages leave through
 * poll, while local_position and avatars read the client's predicted and interpolated state. The
 * query methods return empty or default values while there is no client. At the end, the methods
 * are bound to their script names.
 */
#include "extension/ves_hub.hpp"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "base/float_math.hpp"
#include "extension/classes.hpp"
#include "extension/instance_call.hpp"
#include "extension/shared_content.hpp"
#include "extension/ves_content.hpp"
#include "extension/call.hpp"
#include "world/movement.hpp"

namespace ves::ext {

namespace hub {

namespace {

using e::Dictionary;
using e::String;

String text(const std::string& utf8) { return String(utf8); }
String uuid_text(const protocol::Uuid& id) { return String(id.to_string()); }

// Begins a message Dictionary with the "type" key, by which scripts know which other keys to
// expect.
Dictionary typed(const char* type) {
  Dictionary d;
  d.set("type", String(type));
  return d;
}

// Has one overload for each kind of message and no catch-all, so a kind added to the variant stops
// std::visit from compiling until it is handled here.
struct MessageVisitor final {
  Dictionary operator()(const protocol::HubServerMsg::HubWelcome& w) const {
    Dictionary d = typed("welcome");
    d.set("shard", text(w.shard));
    d.set("net_id", int64_t{w.net_id});
    d.set("account", uuid_text(w.account));
    return d;
  }
  Dictionary operator()(const protocol::HubServerMsg::Rejected& r) const {
    Dictionary d = typed("rejected");
    d.set("reason", text(protocol::text(r.reason)));
    return d;
  }
  Dictionary operator()(const protocol::HubServerMsg::Avatar& a) const {
    Dictionary d = typed("avatar");
    d.set("id", int64_t{a.id});
    d.set("account", uuid_text(a.profile.account));
    d.set("name", text(a.profile.name));
    e::Array cosmetics;
    for (const auto& c : a.profile.cosmetics) cosmetics.push_back(text(c));
    d.set("cosmetics", cosmetics);
    // A missing crew becomes an empty string, so the key is present in every avatar message.
    d.set("crew", a.profile.crew ? uuid_text(*a.profile.crew) : String(""));
    return d;
  }
  Dictionary operator()(const protocol::HubServerMsg::HubChat& c) const {
    Dictionary d = typed("chat");
    d.set("channel", text(c.channel));
    d.set("from", uuid_text(c.from));
    d.set("name", text(c.name));
    d.set("text", text(c.text));
    return d;
  }
  Dictionary operator()(const protocol::HubServerMsg::HubEmote& m) const {
    Dictionary d = typed("emote");
    d.set("id", int64_t{m.id});
    d.set("emote", text(m.emote));
    return d;
  }
  Dictionary operator()(const protocol::HubServerMsg::Notice& n) const {
    Dictionary d = typed("notice");
    d.set("text", text(n.text));
    return d;
  }
  Dictionary operator()(const protocol::HubServerMsg::Closed& c) const {
    Dictionary d = typed("closed");
    d.set("reason", text(c.reason));
    return d;
  }
};

}  // namespace

Dictionary message_dictionary(const protocol::HubServerMsg& msg) {
  return std::visit(MessageVisitor{}, msg.value);
}

Dictionary avatar_dictionary(const client::InterpolatedEntity& ent, const std::string& name) {
  Dictionary d;
  d.set("id", int64_t{ent.id});
  d.set("pos", e::Vector3{ent.x, ent.y, ent.z});
  d.set("yaw", double(ent.yaw));
  // The comparison is strict: a value of exactly 0.5 counts as standing still.
  d.set("moving", ent.value > moving_threshold);
  // Tests the one bit and ignores the rest of the state: 0x21 is sprinting, 0x1f is not.
  d.set("sprinting", (ent.state & sprinting_bit) != 0);
  d.set("name", text(name));
  return d;
}

}  // namespace hub

// Both failure paths return before net_client is touched, so a failed start leaves a running
// connection in place and only changes last_error. True means that a client exists, not that the
// server has welcomed it; is_online tells that.
bool VesHub::start(const engine::String& address, const engine::String& cert_sha256,
                   const engine::String& ticket) {
  ContentHandle content = shared();
  if (!content) {
    last_error = hub::content_missing;
    return false;
  }
  auto connected = client::HubClient::connect(address.utf8(), cert_sha256.utf8(), ticket.utf8(),
                                              std::move(content), ves_content::client_version);
  if (!connected) {
    last_error = std::move(connected.error());
    return false;
  }
  // The old connection, if any, ends here without a Leave.
  net_client.reset();
  net_client.emplace(std::move(*connected));
  return true;
}

engine::String VesHub::last_error_text() const { return engine::String(last_error); }

bool VesHub::is_online() const {
  return net_client && net_client->welcome().has_value() && !net_client->closed();
}

// Only stores the frame; nothing is sent until process reaches a step. A later call before that
// step replaces it, and without a new call the same input is sent again at every step.
void VesHub::set_input(float move_x, float move_z, float yaw, bool sprint) {
  const world::QuantizedInput q = world::quantize_input(move_x, move_z);
  pending_input.move_x = q.move_x;
  pending_input.move_z = q.move_z;
  pending_input.yaw = world::quantize_yaw(yaw);
  pending_input.buttons = sprint ? world::BUTTON_SPRINT : 0;
  pending_input.lantern = 1;
}

void VesHub::process(double delta) {
  if (!net_client) return;
  // The lower bound of 1 keeps a reported rate of 0 from dividing by zero.
  const double step = 1.0 / double(std::max<uint32_t>(net_client->tick_hz(), 1));
  const double sum = input_accumulator + frame_time_added(delta);
  // NaN is tested for because std::min would return it here; the accumulator would then stay NaN,
  // every comparison with step would fail and input would stop for good. Otherwise the sum is
  // capped: 3.0 s becomes 0.5 s, which at 32 Hz is 16 frames.
  input_accumulator = std::isnan(sum) ? hub::accumulator_cap : std::min(sum, hub::accumulator_cap);
  while (input_accumulator >= step) {
    // Time short of a full step stays for the next call. At 20 Hz a step is 0.05 s, so 0.12 s
    // sends two frames and leaves 0.02 s.
    input_accumulator -= step;
    protocol::InputFrame frame = pending_input;
    net_client->send_input(frame);
  }
  // Runs once per call, after the steps, and takes the full delta rather than the capped time.
  net_client->decay_offset(float(delta));
}

engine::Array VesHub::poll() {
  engine::Array out;
  if (!net_client) return out;
  for (const auto& msg : net_client->poll()) out.push_back(hub::message_dictionary(msg));
  return out;
}

engine::Vector3 VesHub::local_position() const {
  if (!net_client || !net_client->prediction().active()) return {};
  const client::Vec3f shown = net_client->prediction().displayed();
  return {shown.x, shown.y, shown.z};
}

int64_t VesHub::my_net_id() const {
  // Returns -1 until the welcome has brought an id, even if the client already exists.
  if (!net_client || !net_client->welcome()) return -1;
  return int64_t{net_client->welcome()->net_id};
}

engine::Array VesHub::avatars() const {
  engine::Array out;
  if (!net_client) return out;
  const auto& profiles = net_client->avatars();
  // A named empty string lets both branches below yield a reference, so no name is copied and no
  // temporary is made.
  static const std::string no_name;
  // The drawn entities decide who is listed: one without a profile still appears, with an empty
  // name, while a profile without an entity does not.
  for (const auto& ent : net_client->interpolated_players()) {
    auto it = profiles.find(ent.id);
    out.push_back(hub::avatar_dictionary(ent, it == profiles.end() ? no_name : it->second.name));
  }
  return out;
}

// Chat and emote are queries to scripts: they only hand a message to the client's outgoing
// queue, which the node's record does not hold. The client itself is never const.
void VesHub::chat(const engine::String& channel, const engine::String& text) const {
  if (!net_client) return;
  const_cast<client::HubClient&>(*net_client).chat(channel.utf8(), text.utf8());
}

void VesHub::emote(const engine::String& emote) const {
  if (!net_client) return;
  const_cast<client::HubClient&>(*net_client).emote(emote.utf8());
}

void VesHub::leave() {
  // The client is kept after leaving, so poll and is_online go on answering from it.
  if (net_client) net_client->leave();
}

namespace {

// N has to be written out at each call, because it cannot be deduced from a braced list of names.
template <auto M, size_t N>
void add(const MethodPlace& place, std::array<const char*, N> params) {
  InstanceMethod<M>::register_as(place, params);
}

constexpr MethodPlace p_start{"VesHub", "start"};
constexpr MethodPlace p_last_error{"VesHub", "last_error"};
constexpr MethodPlace p_is_online{"VesHub", "is_online"};
constexpr MethodPlace p_set_input{"VesHub", "set_input"};
constexpr MethodPlace p_process{"VesHub", "process"};
constexpr MethodPlace p_poll{"VesHub", "poll"};
constexpr MethodPlace p_local_position{"VesHub", "local_position"};
constexpr MethodPlace p_my_net_id{"VesHub", "my_net_id"};
constexpr MethodPlace p_avatars{"VesHub", "avatars"};
constexpr MethodPlace p_chat{"VesHub", "chat"};
constexpr MethodPlace p_emote{"VesHub", "emote"};
constexpr MethodPlace p_leave{"VesHub", "leave"};

}  // namespace

void register_hub_methods() {
  // The names follow the order of the method's parameters and the number counts them. More names
  // than the number do not compile, but fewer would leave null pointers at the end.
  add<&VesHub::start, 3>(p_start, {"address", "cert_sha256", "ticket"});
  // Scripts see this as last_error; in C++ that name belongs to the field it reads.
  add<&VesHub::last_error_text, 0>(p_last_error, {});
  add<&VesHub::is_online, 0>(p_is_online, {});
  add<&VesHub::set_input, 4>(p_set_input, {"move_x", "move_z", "yaw", "sprint"});
  add<&VesHub::process, 1>(p_process, {"delta"});
  add<&VesHub::poll, 0>(p_poll, {});
  add<&VesHub::local_position, 0>(p_local_position, {});
  add<&VesHub::my_net_id, 0>(p_my_net_id, {});
  add<&VesHub::avatars, 0>(p_avatars, {});
  add<&VesHub::chat, 2>(p_chat, {"channel", "text"});
  add<&VesHub::emote, 1>(p_emote, {"emote"});
  add<&VesHub::leave, 0>(p_leave, {});
}

}  // namespace ves::ext
