#pragma once
// What the two node classes hold between engine callbacks. Their methods come with the hub and
// expedition nodes; until then the fields carry their creation defaults and nothing more.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/datagrams.hpp"

namespace ves::content {
struct Content;
}

namespace ves::ext {

// Stands for a node's network client until the session clients exist; a node holds at most one.
struct NetClientSlot final {};

// Voice gate threshold a new expedition node starts with (the voice engine's default).
inline constexpr float default_vad_threshold = 0.35f;
// Microphone gain a new expedition node starts with: unchanged input.
inline constexpr float default_mic_gain = 1.0f;

struct VesExpedition final {
  std::optional<NetClientSlot> net_client{};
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
  std::optional<NetClientSlot> net_client{};
  std::string last_error{};
  double input_accumulator = 0.0;
  // Sent once per fixed step; every field starts at zero.
  protocol::InputFrame pending_input{};

  VesHub() = default;
  VesHub(const VesHub&) = delete;
  VesHub& operator=(const VesHub&) = delete;
  ~VesHub() {
    net_client.reset();
    last_error.clear();
  }
};

// VesContent's instances hold their engine object and nothing else.
struct VesContentInstance final {};

}  // namespace ves::ext
