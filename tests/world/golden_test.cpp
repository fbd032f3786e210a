// Bit patterns of the shared world rules, committed as hex. The same expectations hold in the
// optimised build and in the unoptimised sanitizer build, so a compiler choice (contraction,
// reordering, excess precision) that would move a walker off the servers' positions fails here.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "world/heightmap.hpp"
#include "world/movement.hpp"
#include "world/region.hpp"
#include "world_scenes.hpp"

namespace {

using namespace ves::world;
using namespace ves::testing;

// Pins exact float results of the shared world rules by comparing bit patterns instead of using
// tolerances. Single height samples are checked one by one. The dense height sweep, the scripted
// walks and the stick grid are each folded into one running hash, so a single differing bit
// anywhere fails the test. Failure messages print the actual value in hex, in the form the tables
// use.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Folds a whole 32-bit word per multiply, not a byte at a time, so the results differ from
// byte-wise FNV-1a. The hash depends on order: adding the same values in another sequence breaks
// the committed constants.
struct Fnv final {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(std::uint32_t v) { h = (h ^ v) * 0x100000001b3ull; }
};

TEST(Golden, HeightSamplesAcrossTheHills) {
  const Region region = hill_region();
  struct Case {
    float x, z;
    // Bits of the height in metres. For example, 0x41d60001 is one float step above 26.75, a
    // difference a tolerance would hide.
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0.37f, 0.91f, 0x418b29fdu},       {13.125f, 40.75f, 0x41d60001u},
      {63.999f, 12.5f, 0x41f79aa2u},     {-0.0001f, 33.3f, 0x41ab855fu},
      {-47.77f, -12.01f, 0x41ac5d2fu},   {100.2f, 80.9f, 0x41e48f5eu},
      {5.5f, -63.25f, 0x4181199au},      {-20.002f, 100.03f, 0x41ec0112u},
      {31.4159f, 27.1828f, 0x41bba4c0u}, {77.7f, 1.1f, 0x419ba3dau},
  };
  for (const auto& c : cases) {
    const auto h = region.height_at(c.x, c.z);
    ASSERT_TRUE(h.has_value()) << c.x << "," << c.z;
    EXPECT_EQ(bits(*h), c.expected) << c.x << "," << c.z << ": got 0x" << hex32(bits(*h));
  }
  // A dense sweep through one chunk, hashed.
  Fnv sweep;
  // The coordinates come from repeated float addition, so computing them as index times step would
  // sample other points and change the hash.
  for (float x = 0.0f; x <= 64.0f; x += 0.173f)
    for (float z = 0.0f; z <= 64.0f; z += 0.291f) sweep.add(bits(*region.height_at(x, z)));
  EXPECT_EQ(sweep.h, 0xaf0f9eda044289ffull) << "got 0x" << std::hex << sweep.h;
}

struct Walk {
  const char* name;
  float load_kg;
  bool carrying;
  std::size_t ticks;
  std::uint64_t trace;    // hash of every state's bits
  std::uint32_t x, y, z;  // final position
};

TEST(Golden, ScriptedWalksOverHillsAndObstacles) {
  const Region region = hill_region();
  const auto movement = shipped_movement();
  const Walk walks[] = {
      {"unloaded", 0.0f, false, 600, 0x2c4a31e78e69aef0ull, 0x3f8b991b, 0x41824087, 0xbf1db9b9},
      {"heavy", 24.0f, false, 600, 0x7abf4bb1bb24f6e8ull, 0x40e086e7, 0x41b3cdd8, 0x3fc55277},
      {"carrying", 6.0f, true, 600, 0x7fc2b405187b658aull, 0x40e1f18b, 0x41b41567, 0x3fc5495c},
  };
  // Must cover the largest ticks in the table, because inputs[i] is not bounds-checked.
  const auto inputs = scripted_inputs(600);
  const float dt = 1.0f / 30.0f;
  for (const auto& w : walks) {
    const MoveContext ctx =
        MoveContext::create(region, movement, ves::content::Modifiers{}, w.load_kg, w.carrying);
    MoveState s{6.2f, 0.0f, 1.1f};
    Fnv trace;
    int climbs = 0, sprints = 0, moves = 0;
    for (std::size_t i = 0; i < w.ticks; ++i) {
      // Each state feeds the next step, so one early rounding difference carries forward into the
      // trace.
      s = step_movement(s, inputs[i], ctx, dt);
      trace.add(bits(s.x));
      trace.add(bits(s.y));
      trace.add(bits(s.z));
      // Packs the flags into one word: sprinting while moving gives 1 + 4 = 5.
      trace.add((s.sprinting ? 1u : 0u) | (s.climbing ? 2u : 0u) | (s.moving ? 4u : 0u));
      climbs += s.climbing;
      sprints += s.sprinting;
      moves += s.moving;
    }
    EXPECT_EQ(trace.h, w.trace) << w.name << ": got 0x" << std::hex << trace.h;
    EXPECT_EQ(bits(s.x), w.x) << w.name << ": got 0x" << hex32(bits(s.x));
    EXPECT_EQ(bits(s.y), w.y) << w.name << ": got 0x" << hex32(bits(s.y));
    EXPECT_EQ(bits(s.z), w.z) << w.name << ": got 0x" << hex32(bits(s.z));
    // The script must exercise what it is meant to.
    EXPECT_GT(climbs, 0) << w.name;
    EXPECT_GT(moves, 100) << w.name;
    // Carried or overweight walks cannot sprint, so they are exempt.
    if (!w.carrying && w.load_kg <= movement.sprint_max_load_kg) {
      EXPECT_GT(sprints, 0) << w.name;
    }
  }
}

TEST(Golden, QuantizedSticks) {
  Fnv h;
  // Running past 1 on both axes also covers over-long stick input.
  for (float sx = -1.3f; sx <= 1.3f; sx += 0.0137f) {
    for (float sz = -1.3f; sz <= 1.3f; sz += 0.0291f) {
      const QuantizedInput q = quantize_input(sx, sz);
      // The uint8_t casts stop a negative x from sign-extending over z's byte: (-90, 90) packs to
      // 0x5aa6.
      h.add(static_cast<std::uint8_t>(q.move_x) | static_cast<std::uint32_t>(
                                                      static_cast<std::uint8_t>(q.move_z))
                                                      << 8);
    }
  }
  EXPECT_EQ(h.h, 0xdafb4bff83cd40c0ull) << "got 0x" << std::hex << h.h;
}

}  // namespace
