#pragma once
// VesContent: the nine static methods through which scripts read the built-in content. Each
// takes the shared content; without content each answers its neutral value.

#include <cstdint>

#include "engine/values.hpp"
#include "extension/call.hpp"

namespace ves::ext::ves_content {

// The library's built-in identity, the same that every Hello carries.
inline constexpr const char* client_version = "0.1.0";
inline constexpr int64_t protocol_version = 2;
inline constexpr int64_t worldgen_version = 1;
inline constexpr int64_t sim_version = 1;

// Where the game keeps its item icons; an id's dots become underscores in the file name.
inline constexpr const char* icon_prefix = "res://assets/icons/items/";
inline constexpr const char* icon_suffix = ".png";

// The colour of a palette text that is no HTML colour code.
inline constexpr float fallback_grey = 190.0f / 255.0f;

e::Dictionary versions();
e::Dictionary item(const e::String& id);
e::Array recipes();
e::String anchor_name(const e::String& id);
e::Dictionary biome(const e::String& id);
e::Dictionary inscription(const e::String& id);
e::Dictionary lantern_tier(int64_t tier);
Float32 beacon_radius(double fuel);
e::Variant balance_value(const e::String& section, const e::String& key);

}  // namespace ves::ext::ves_content
