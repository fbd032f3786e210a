#pragma once
// What the two node classes hold between engine callbacks. Their methods come with the hub and
// expedition nodes; until then the fields carry their creation defaults and nothing more.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/hub_client.hpp"
#include "client/session_client.hpp"
#include "engine/values.hpp"
#include "extension/call.hpp"
#include "protocol/datagrams.hpp"

namespace ves::content {
struct Content;
}

namespace ves::ext {

// The part of a frame time that a node's input loop counts: a negative one (minus infinity
// included) adds nothing, since time never runs back and one such frame would otherwise hold
// back every later step; a NaN stays NaN for the nodes' own rule.
inline double frame_time_added(double delta) { return delta < 0.0 ? 0.0 : delta; }

// Stands for a node's network client until the session clients exist; a node holds at most one.
struct NetClientSlot final {};

// Voice gate threshold a new expedition node starts with (the voice engine's default).
inline constexpr float default_vad_threshold = 0.35f;
// Microphone gain a new expedition node starts with: unchanged input.
inline constexpr float default_mic_gain = 1.0f;

struct VesExpedition final {
  std::optional<client::SessionClient> net_client{};
  std::string last_error{};
  std::vector<float> capture_scratch{};
  std::vector<float> playback_scratch{};
  std::shared_ptr<const content::Content> content_ref{};
  double input_accumulator = 0.0;
  float vad_threshold = default_vad_threshold;
  float mic_gain = default_mic_gain;
  uint8_t voice_mode = 0;
  bool voice_transmit = false;
  // Sent once per fixed step; every field starts at zero.
  protocol::InputFrame pending_input{};
  float offline_mic_level = 0.0f;
  uint8_t pending_actions = 0;

  VesExpedition() = default;
  VesExpedition(const VesExpedition&) = delete;
  VesExpedition& operator=(const VesExpedition&) = delete;

  // The script methods, in the order they are registered (ves_expedition*.cpp).
  bool start(const engine::String& address, const engine::String& cert_sha256,
             const engine::String& ticket, const engine::String& cache_dir);
  engine::String last_error_text() const;
  bool is_online() const;
  void set_input(float move_x, float move_z, float yaw, int64_t buttons, int64_t actions,
                 int64_t lantern);
  void process(double delta);
  engine::Array poll();
  engine::Vector3 local_position() const;
  bool has_local() const;
  int64_t my_net_id() const;
  engine::Array entities() const;
  engine::Dictionary me() const;
  engine::Dictionary entity_info(int64_t id) const;
  double rtt_ms() const;
  double server_tick() const;
  int64_t loaded_chunks() const;
  Float32 height_at(float x, float z) const;
  engine::Vector2 chunk_origin(int64_t cx, int64_t cz) const;
  engine::Vector2i chunk_at(float x, float z) const;
  MeshResult chunk_mesh(int64_t cx, int64_t cz, int64_t lod) const;
  engine::Array chunk_decor(int64_t cx, int64_t cz) const;
  engine::Dictionary chunk_info(int64_t cx, int64_t cz) const;
  TypedArray<engine::VariantType::vector2i> wall_chunks() const;
  void send_chat(const engine::String& text) const;
  void leave();
  void voice_push_capture(const engine::PackedVector2Array& frames, double mix_rate);
  void voice_set_transmit(bool on);
  void voice_set_mode(int64_t mode);
  void voice_set_vad_threshold(float threshold);
  void voice_set_mic_gain(float gain);
  Float32 voice_mic_level() const;
  bool voice_is_transmitting() const;
  int64_t voice_sample_rate() const;
  engine::PackedVector2Array voice_pull(int64_t net_id, int64_t frames);
  bool voice_is_speaking(int64_t net_id) const;
  Float32 voice_level(int64_t net_id) const;
  engine::Array voice_speakers() const;
  static Float32 voice_frame_level(const engine::PackedVector2Array& frames, float gain);
  engine::Dictionary debug_info() const;
  // The client goes first, then the content handle, then the texts and buffers.
  ~VesExpedition() {
    net_client.reset();
    content_ref.reset();
    last_error.clear();
    capture_scratch = {};
    playback_scratch = {};
  }
};

struct VesHub final {
  std::optional<client::HubClient> net_client{};
  std::string last_error{};
  double input_accumulator = 0.0;
  // Sent once per fixed step; every field starts at zero.
  protocol::InputFrame pending_input{};

  VesHub() = default;
  VesHub(const VesHub&) = delete;
  VesHub& operator=(const VesHub&) = delete;

  // The script methods, in the order they are registered (ves_hub.cpp).
  bool start(const engine::String& address, const engine::String& cert_sha256,
             const engine::String& ticket);
  engine::String last_error_text() const;
  bool is_online() const;
  void set_input(float move_x, float move_z, float yaw, bool sprint);
  void process(double delta);
  engine::Array poll();
  engine::Vector3 local_position() const;
  int64_t my_net_id() const;
  engine::Array avatars() const;
  void chat(const engine::String& channel, const engine::String& text) const;
  void emote(const engine::String& emote) const;
  void leave();
  ~VesHub() {
    net_client.reset();
    last_error.clear();
  }
};

// VesContent's instances hold their engine object and nothing else.
struct VesContentInstance final {};

}  // namespace ves::ext
