/*
 * Runs one expedition session for scripts: it connects a session client, turns per-frame script
 * input into inputs sent at a fixed rate, and passes queries on to that client. A successful start
 * installs the client together with its content; without a client the queries answer neutral
 * values and process does nothing. set_input keeps the latest held state and collects action bits,
 * which process consumes tick by tick. The voice settings belong to the node, so start copies them
 * into each new client's engine. The registration at the end also binds members defined in other
 * files, such as poll.
 */
#include "extension/ves_expedition.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <variant>

#include "base/float_math.hpp"
#include "base/utf8_path.hpp"
#include "extension/classes.hpp"
#include "extension/instance_call.hpp"
#include "extension/shared_content.hpp"
#include "extension/ves_content.hpp"
#include "extension/call.hpp"
#include "world/movement.hpp"

namespace ves::ext {

namespace {

// The one failure start reports itself; every other text comes from the client.
constexpr const char* kNoContent = "içerik yüklenemedi";
// The highest lantern level an input can ask for.
constexpr int64_t kMaxLantern = 2;

}  // namespace

// At 20 ticks per second a step is 0.05 s and the budget stays 0.25 s, room for five steps. At 2
// ticks per second the step of 0.5 s becomes the budget, so a whole step can still gather.
double step_budget(double step) { return std::max(kExpeditionStepBudget, step); }

// Both failure paths return before net_client or content_ref is touched, so a failed start leaves
// a running expedition in place and changes only last_error. Success does not clear last_error;
// its text matters after a false.
bool VesExpedition::start(const e::String& address, const e::String& cert_sha256,
                          const e::String& ticket, const e::String& cache_dir) {
  ContentHandle content = shared();
  if (!content) {
    last_error = kNoContent;
    return false;
  }
  // An empty cache_dir leaves the optional unset, which connect can tell apart from a path. The
  // text is UTF-8, and a path built straight from narrow characters would use the platform's own
  // encoding.
  std::optional<std::filesystem::path> cache;
  if (!cache_dir.utf8().empty()) cache = base::path_from_utf8(cache_dir.utf8());
  auto made = client::SessionClient::connect(address.utf8(), cert_sha256.utf8(), ticket.utf8(),
                                             content, std::move(cache),
                                             ves_content::client_version);
  if (!made) {
    last_error = made.error();
    return false;
  }
  // The settings go in while the client is still local, so the installed client never runs with
  // other voice values. This reference points into made and must not be used once made is moved
  // from below.
  voice::VoiceEngine& engine = made->voice;
  engine.set_mode(voice_mode);
  engine.transmit = voice_transmit;
  engine.set_vad_threshold(vad_threshold);
  engine.set_mic_gain(mic_gain);
  // The old client goes first: dropping its queues ends its connection without a leave.
  net_client.reset();
  net_client.emplace(std::move(*made));
  // The previous handle is released only here, after the client that was connected with it is
  // gone.
  content_ref = std::move(content);
  return true;
}

e::String VesExpedition::last_error_text() const { return e::String(last_error); }

// False between a successful start and the welcome, and false again after closing, although the
// client object still exists in both cases.
bool VesExpedition::is_online() const {
  return net_client && net_client->welcome.has_value() && !net_client->closed;
}

// Calls between two steps overwrite each other except for the actions, which add up: actions 1 and
// then 4 before the next step are sent as 5. This also works without a client, since only the
// node's own state is written.
void VesExpedition::set_input(float move_x, float move_z, float yaw, int64_t buttons,
                              int64_t actions, int64_t lantern) {
  world::QuantizedInput q = world::quantize_input(move_x, move_z);
  pending_input.move_x = q.move_x;
  pending_input.move_z = q.move_z;
  pending_input.yaw = world::quantize_yaw(yaw);
  // Only the low 16 bits survive: 65537 becomes 1.
  pending_input.buttons = uint16_t(uint64_t(buttons));
  // The clamp has to come before the narrowing. A level of 256 becomes 2 this way; narrowed first
  // it would turn into 0.
  pending_input.lantern = uint8_t(std::clamp<int64_t>(lantern, 0, kMaxLantern));
  // OR keeps a short press alive when a later call passes 0 before any step has taken it.
  pending_actions = uint8_t(pending_actions | uint8_t(uint64_t(actions)));
}

void VesExpedition::process(double delta) {
  if (!net_client) return;
  const uint32_t tick_hz = net_client->content->balance.expedition.tick_hz;
  const double step = 1.0 / double(tick_hz);
  // fmin keeps the budget when the sum is not a number.
  input_accumulator = std::fmin(input_accumulator + frame_time_added(delta), step_budget(step));
  // At 20 ticks per second, 0.12 s of gathered time sends two frames and leaves 0.02 s for the
  // next call.
  while (input_accumulator >= step) {
    input_accumulator -= step;
    protocol::InputFrame frame = pending_input;
    frame.actions = pending_actions;
    // Clearing here puts the actions into the first frame of a catch-up only, while the held state
    // repeats in each one. Otherwise one press would be sent again with every further step.
    pending_actions = 0;
    net_client->send_input(frame);
  }
  // Runs once per call with the whole delta, not the capped time, so it also advances on calls
  // that send no input.
  net_client->prediction.decay_offset(float(delta));
}

// The default vector stands for a missing position too; has_local tells the two cases apart.
e::Vector3 VesExpedition::local_position() const {
  if (!net_client) return {};
  auto p = net_client->local_position();
  if (!p) return {};
  return {p->x, p->y, p->z};
}

bool VesExpedition::has_local() const {
  return net_client && net_client->local_position().has_value();
}

// Needs only the welcome, so unlike is_online it does not turn to -1 merely because the connection
// closed.
int64_t VesExpedition::my_net_id() const {
  if (!net_client || !net_client->welcome) return -1;
  return int64_t{net_client->welcome->net_id};
}

double VesExpedition::rtt_ms() const { return net_client ? net_client->rtt_ms : 0.0; }

double VesExpedition::server_tick() const { return net_client ? net_client->server_tick() : 0.0; }

void VesExpedition::send_chat(const e::String& text) const {
  if (!net_client) return;
  // Queuing a message leaves everything the queries read as it was.
  const_cast<client::SessionClient&>(*net_client).send_chat(text.utf8());
}

// The client stays installed, so poll and the queries go on reading from it afterwards.
void VesExpedition::leave() {
  if (net_client) net_client->leave();
}

e::Dictionary VesExpedition::debug_info() const {
  e::Dictionary d;
  if (!net_client) return d;
  e::Vector3 p = local_position();
  d.set("rtt_ms", rtt_ms());
  d.set("server_tick", server_tick());
  d.set("chunks", loaded_chunks());
  d.set("x", double(p.x));
  d.set("z", double(p.z));
  return d;
}

namespace {

// N is given by the caller so that a braced list can fill the array. Too many names do not
// compile, but too few leave null pointers at its end.
template <auto M, size_t N>
void add(const MethodPlace& place, std::array<const char*, N> params) {
  InstanceMethod<M>::register_as(place, params);
}

template <auto F, size_t N>
void add_static(const MethodPlace& place, std::array<const char*, N> params) {
  StaticMethod<F>::register_as(place, GDEXTENSION_METHOD_FLAG_NORMAL, params);
}

// These places are namespace constants and live as long as the library, so a reference to one
// stays valid after registration. The second text is the name scripts call.
constexpr const char* kClass = "VesExpedition";
constexpr MethodPlace p_start{kClass, "start"};
constexpr MethodPlace p_last_error{kClass, "last_error"};
constexpr MethodPlace p_is_online{kClass, "is_online"};
constexpr MethodPlace p_set_input{kClass, "set_input"};
constexpr MethodPlace p_process{kClass, "process"};
constexpr MethodPlace p_poll{kClass, "poll"};
constexpr MethodPlace p_local_position{kClass, "local_position"};
constexpr MethodPlace p_has_local{kClass, "has_local"};
constexpr MethodPlace p_my_net_id{kClass, "my_net_id"};
constexpr MethodPlace p_entities{kClass, "entities"};
constexpr MethodPlace p_me{kClass, "me"};
constexpr MethodPlace p_entity_info{kClass, "entity_info"};
constexpr MethodPlace p_rtt_ms{kClass, "rtt_ms"};
constexpr MethodPlace p_server_tick{kClass, "server_tick"};
constexpr MethodPlace p_loaded_chunks{kClass, "loaded_chunks"};
constexpr MethodPlace p_height_at{kClass, "height_at"};
constexpr MethodPlace p_chunk_origin{kClass, "chunk_origin"};
constexpr MethodPlace p_chunk_at{kClass, "chunk_at"};
constexpr MethodPlace p_chunk_mesh{kClass, "chunk_mesh"};
constexpr MethodPlace p_chunk_decor{kClass, "chunk_decor"};
constexpr MethodPlace p_chunk_info{kClass, "chunk_info"};
constexpr MethodPlace p_wall_chunks{kClass, "wall_chunks"};
constexpr MethodPlace p_send_chat{kClass, "send_chat"};
constexpr MethodPlace p_leave{kClass, "leave"};
constexpr MethodPlace p_voice_push_capture{kClass, "voice_push_capture"};
constexpr MethodPlace p_voice_set_transmit{kClass, "voice_set_transmit"};
constexpr MethodPlace p_voice_set_mode{kClass, "voice_set_mode"};
constexpr MethodPlace p_voice_set_vad_threshold{kClass, "voice_set_vad_threshold"};
constexpr MethodPlace p_voice_set_mic_gain{kClass, "voice_set_mic_gain"};
constexpr MethodPlace p_voice_mic_level{kClass, "voice_mic_level"};
constexpr MethodPlace p_voice_is_transmitting{kClass, "voice_is_transmitting"};
constexpr MethodPlace p_voice_sample_rate{kClass, "voice_sample_rate"};
constexpr MethodPlace p_voice_pull{kClass, "voice_pull"};
constexpr MethodPlace p_voice_is_speaking{kClass, "voice_is_speaking"};
constexpr MethodPlace p_voice_level{kClass, "voice_level"};
constexpr MethodPlace p_voice_speakers{kClass, "voice_speakers"};
constexpr MethodPlace p_voice_frame_level{kClass, "voice_frame_level"};
constexpr MethodPlace p_debug_info{kClass, "debug_info"};

}  // namespace

void register_expedition_methods() {
  using X = VesExpedition;
  add<&X::start, 4>(p_start, {"address", "cert_sha256", "ticket", "cache_dir"});
  // The member has a different name from the script method because last_error is already the field
  // holding the text.
  add<&X::last_error_text, 0>(p_last_error, {});
  add<&X::is_online, 0>(p_is_online, {});
  add<&X::set_input, 6>(p_set_input, {"move_x", "move_z", "yaw", "buttons", "actions", "lantern"});
  add<&X::process, 1>(p_process, {"delta"});
  add<&X::poll, 0>(p_poll, {});
  add<&X::local_position, 0>(p_local_position, {});
  add<&X::has_local, 0>(p_has_local, {});
  add<&X::my_net_id, 0>(p_my_net_id, {});
  add<&X::entities, 0>(p_entities, {});
  add<&X::me, 0>(p_me, {});
  add<&X::entity_info, 1>(p_entity_info, {"id"});
  add<&X::rtt_ms, 0>(p_rtt_ms, {});
  add<&X::server_tick, 0>(p_server_tick, {});
  add<&X::loaded_chunks, 0>(p_loaded_chunks, {});
  add<&X::height_at, 2>(p_height_at, {"x", "z"});
  add<&X::chunk_origin, 2>(p_chunk_origin, {"cx", "cz"});
  add<&X::chunk_at, 2>(p_chunk_at, {"x", "z"});
  add<&X::chunk_mesh, 3>(p_chunk_mesh, {"cx", "cz", "lod"});
  add<&X::chunk_decor, 2>(p_chunk_decor, {"cx", "cz"});
  add<&X::chunk_info, 2>(p_chunk_info, {"cx", "cz"});
  add<&X::wall_chunks, 0>(p_wall_chunks, {});
  add<&X::send_chat, 1>(p_send_chat, {"text"});
  add<&X::leave, 0>(p_leave, {});
  add<&X::voice_push_capture, 2>(p_voice_push_capture, {"frames", "mix_rate"});
  add<&X::voice_set_transmit, 1>(p_voice_set_transmit, {"on"});
  add<&X::voice_set_mode, 1>(p_voice_set_mode, {"mode"});
  add<&X::voice_set_vad_threshold, 1>(p_voice_set_vad_threshold, {"threshold"});
  add<&X::voice_set_mic_gain, 1>(p_voice_set_mic_gain, {"gain"});
  add<&X::voice_mic_level, 0>(p_voice_mic_level, {});
  add<&X::voice_is_transmitting, 0>(p_voice_is_transmitting, {});
  add<&X::voice_sample_rate, 0>(p_voice_sample_rate, {});
  add<&X::voice_pull, 2>(p_voice_pull, {"net_id", "frames"});
  add<&X::voice_is_speaking, 1>(p_voice_is_speaking, {"net_id"});
  add<&X::voice_level, 1>(p_voice_level, {"net_id"});
  add<&X::voice_speakers, 0>(p_voice_speakers, {});
  // Bound as static, so scripts can call it without a node or a started expedition.
  add_static<&X::voice_frame_level, 2>(p_voice_frame_level, {"frames", "gain"});
  add<&X::debug_info, 0>(p_debug_info, {});
}

}  // namespace ves::ext
