#pragma once
// VesExpedition, the node through which scripts run one expedition: its method table and the
// helpers its method files share. The node converts between engine values and the session
// client's, runs the fixed-step input loop and keeps the voice settings; every network matter
// belongs to the client.

#include <cstdint>
#include <string>
#include <utility>

#include "client/session_client.hpp"
#include "engine/values.hpp"
#include "extension/nodes.hpp"
#include "protocol/messages.hpp"

namespace ves::ext {

// Longest frame time one process call spends on fixed steps; the rest is dropped so a stalled
// frame does not flood the server with inputs.
inline constexpr double kExpeditionStepBudget = 0.25;
// The rate scripts pull and the voice engine plays at.
inline constexpr int64_t kVoiceSampleRate = 48000;
// Most frames one voice_pull hands out: one second.
inline constexpr int64_t kMaxPullFrames = 48000;
// The capture rates a script may name.
inline constexpr double kMinCaptureRate = 8000.0;
inline constexpr double kMaxCaptureRate = 384000.0;
// The offline meter cuts its input into 20 ms blocks at the source rate.
inline constexpr uint32_t kMeterBlocksPerSecond = 50;
// One turn in radians, in single precision.
inline constexpr float kTurn = 6.2831855f;

// The frame time process keeps for stepping: the budget, or one whole step when a step is
// longer (a slow tick rate would otherwise never step at all).
double step_budget(double step);

// The account text and name of the player behind a net id, or two empty texts; a miss asks the
// server for the description while the client is connected.
std::pair<std::string, std::string> lookup_speaker_identity(client::SessionClient& client,
                                                           uint32_t net_id);

// Queues the description request for an id the client has not described, while connected.
void request_info_if_connected(client::SessionClient& client, uint32_t id);

// Dictionaries of the records scripts receive.
engine::Dictionary entity_to_dictionary(const protocol::EntityInfo& info);
engine::Dictionary event_to_dictionary(const protocol::GameEvent& event);
engine::Dictionary me_to_dictionary(const protocol::PlayerState& state);

// The low 32 bits of a script int, as the signed or unsigned value the wire uses.
inline int32_t low_i32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline uint32_t low_u32(int64_t v) { return uint32_t(uint64_t(v)); }

}  // namespace ves::ext
