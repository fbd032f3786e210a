#pragma once
// VesHub: the lobby node. It turns the hub client's state into engine values, steps the input
// at the client's rate and keeps the text of the last failed start. Its methods are declared on
// the node's record (nodes.hpp); this header holds the pieces worth testing on their own.

#include <cstdint>

#include "client/hub_client.hpp"
#include "engine/values.hpp"
#include "protocol/messages.hpp"

namespace ves::ext::hub {

// Frame time beyond this (seconds) is dropped, so a long stall never turns into a burst.
inline constexpr double accumulator_cap = 0.5;
// The text of a start that found no content.
inline constexpr const char* content_missing = "içerik yüklenemedi";
// An interpolated value above this reads as walking.
inline constexpr float moving_threshold = 0.5f;
// The state bit the server sets while an avatar sprints.
inline constexpr uint8_t sprinting_bit = 0x20;

// The most fixed steps one `process` can run: the client bounds the rate it steps at, and the
// cap bounds the time. A rate the server picks can never make a frame run away.
inline constexpr uint32_t max_steps_per_process =
    uint32_t(accumulator_cap * double(client::kHubMaxTickHz));
static_assert(max_steps_per_process == 60);

// One server message as the Dictionary scripts receive from `poll`.
engine::Dictionary message_dictionary(const protocol::HubServerMsg& msg);

// One drawn avatar; `name` is "" while its profile has not arrived.
engine::Dictionary avatar_dictionary(const client::InterpolatedEntity& e, const std::string& name);

}  // namespace ves::ext::hub
