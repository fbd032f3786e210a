#pragma once
// The content validator: what the typed reading cannot settle (references between records,
// ranges, the rising lantern tiers, a consistent macro-plan grid). It tests every rule on every
// element and collects all messages, in a fixed order: the balance rules first, then biomes,
// plan grid, origin, harbour biome, procedural biomes, sectors, items, recipes, drop tables,
// biome drops, anchors, relic series and inscriptions; maps in key order, lists in file order.

#include <expected>
#include <string>
#include <vector>

#include "content/content_error.hpp"
#include "content/records.hpp"

namespace ves::content {

// Every message, in collection order; empty for valid content.
std::vector<std::string> validation_messages(const Content& content);

// Success, or a Validation error holding every message.
std::expected<void, ContentError> validate(const Content& content);

}  // namespace ves::content
