/*
 * Builds fixed terrain and a fixed input script for movement runs. Neither depends on the clock or
 * a random device: heights come from integer triangle waves, and inputs from a small generator
 * with a constant seed. Changing a number here changes the ground or the script, and with it the
 * results of a run over them.
 */
#include "world_scenes.hpp"

#include <cstdint>
#include <memory>

namespace ves::testing {
namespace {

// Integer triangle wave: 0 at multiples of `period`, `amplitude` half way between.
int triangle(int v, int period, int amplitude) {
  // The remainder of a negative v is zero or negative in C++, so it is shifted into 0 to period -
  // 1. Thus triangle(-5, 40, 300) has m = 35 and gives 5 * 300 / 20 = 75, the same as for v = 5.
  int m = v % period;
  if (m < 0) m += period;
  const int half = period / 2;
  return (m <= half ? m : period - m) * amplitude / half;
}

}  // namespace

content::MovementBalance shipped_movement() {
  content::MovementBalance m;
  m.walk_speed = 3.4f;
  m.sprint_speed = 5.6f;
  m.climb_speed = 1.3f;
  m.carry_slow_per_kg = 0.02f;
  m.min_speed_mult = 0.45f;
  m.sprint_max_load_kg = 18.0f;
  m.carrying_player_mult = 0.6f;
  m.max_walk_slope_deg = 38.0f;
  m.max_climb_slope_deg = 62.0f;
  return m;
}

world::Region hill_region() {
  auto region = *world::Region::create(0, 0, 1);
  for (std::int32_t cz = -1; cz <= 1; ++cz) {
    for (std::int32_t cx = -1; cx <= 1; ++cx) {
      auto c = std::make_shared<world::ChunkData>();
      c->header = world::ChunkHeader{cx, cz, 1, 0, 0, 0};
      c->biome = "kiyi";
      c->flags = (cx == 1 && cz == -1) ? world::kChunkFlagBlocked : 0;
      c->heights.resize(world::kHeightCount);
      for (int z = 0; z < 65; ++z) {
        for (int x = 0; x < 65; ++x) {
          // Region-wide coordinates make column 64 of one chunk equal column 0 of the next, so the
          // ground has no step at a border. The waves keep raw between 2200 and 2770.
          const int gx = cx * 64 + x;
          const int gz = cz * 64 + z;
          int raw = 2200 + triangle(gx, 40, 300) + triangle(gz + 7, 28, 230) +
                    triangle(gx + gz, 9, 40);
          if (cx == -1 && cz == 1 && x > 20 && x < 44 && z > 20 && z < 44) raw = 2001;
          c->heights[static_cast<std::size_t>(z * 65 + x)] = static_cast<std::uint16_t>(raw);
        }
      }
      if (cx == 0 && cz == 0) {
        int i = 0;
        for (int oz = 0; oz < 8; ++oz) {
          for (int ox = 0; ox < 8; ++ox, ++i) {
            const float radius = (i % 5 == 4) ? 0.0f : 0.3f + 0.25f * static_cast<float>(i % 4);
            c->objects.push_back(world::ChunkObject{"kaya", 4.0f + 7.5f * static_cast<float>(ox),
                                                    3.0f + 7.25f * static_cast<float>(oz), 0.0f,
                                                    0.0f, 1.0f, radius});
          }
        }
        // An overlapping pair on the first row of the field.
        c->objects.push_back(world::ChunkObject{"kaya", 8.0f, 3.4f, 0.0f, 0.0f, 1.0f, 0.8f});
      }
      region.insert(c, false);
    }
  }
  return region;
}

std::vector<world::MoveInput> scripted_inputs(std::size_t count) {
  std::vector<world::MoveInput> out;
  out.reserve(count);
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  world::MoveInput current{127, 12, 0};
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 24 == 0 && i > 0) {
      const std::uint32_t r = next();
      // Each move component lies in -127 to 127. The first draw is 54236, so ticks 24 to 47 move
      // by (49, 84) with sprint pressed: 54236 % 255 = 176, less 127, is 49.
      current.move_x = static_cast<std::int8_t>(static_cast<int>(r % 255) - 127);
      current.move_z = static_cast<std::int8_t>(static_cast<int>((r >> 8) % 255) - 127);
      current.buttons = static_cast<std::uint16_t>(((r >> 3) & 1 ? world::BUTTON_SPRINT : 0) |
                                                   ((r >> 5) & 1 ? world::BUTTON_CLIMB : 0));
      if (r % 11 == 0) current.move_x = current.move_z = 0;  // a pause
    }
    out.push_back(current);
  }
  return out;
}

}  // namespace ves::testing
