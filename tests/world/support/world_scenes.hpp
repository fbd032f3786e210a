#pragma once
// Terrain and input scripts shared by the movement golden test and the movement benchmark.

#include <cstddef>
#include <vector>

#include "content/balance.hpp"
#include "world/movement.hpp"
#include "world/region.hpp"

namespace ves::testing {

// The movement section of the shipped balance.
content::MovementBalance shipped_movement();

// Nine chunks of rolling ground around chunk (0, 0): ridges steep enough to need climbing in
// places, a blocked chunk at (1, -1), a pit below the ground floor in chunk (-1, 1), and a
// field of obstacles (some overlapping, some without radius) in the centre chunk.
world::Region hill_region();

// A reproducible input script of `count` ticks: runs in every direction, with sprint and climb
// pressed in stretches, and standing pauses.
std::vector<world::MoveInput> scripted_inputs(std::size_t count);

}  // namespace ves::testing
