#include "world/movement.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "content/balance.hpp"
#include "protocol/datagrams.hpp"
#include "world/heightmap.hpp"
#include "world_scenes.hpp"

namespace {

using namespace ves::world;
using ves::content::Modifiers;
using ves::content::MovementBalance;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

using ves::testing::shipped_movement;

constexpr float kDt = 1.0f / 30.0f;
constexpr std::uint16_t kFlat = 2100;  // 5.0 m

// A chunk whose raw height rises by `per_x` per sample along x from `base`.
std::shared_ptr<ChunkData> chunk(std::int32_t cx, std::int32_t cz, std::uint16_t base,
                                 int per_x = 0, std::uint8_t flags = 0) {
  auto c = std::make_shared<ChunkData>();
  c->header.cx = cx;
  c->header.cz = cz;
  c->flags = flags;
  c->heights.resize(kHeightCount);
  for (std::size_t z = 0; z < kHeightSide; ++z)
    for (std::size_t x = 0; x < kHeightSide; ++x)
      c->heights[z * kHeightSide + x] =
          static_cast<std::uint16_t>(base + per_x * static_cast<int>(x));
  return c;
}

// Where a straight walk of `speed` from x0 along +x ends, computed as the step computes it.
float walked(float x0, float speed) { return 1.0f * (speed * kDt) + x0; }

TEST(QuantizeInput, ScalesRoundsAwayFromZeroAndNeverGivesMinus128) {
  struct Case {
    float sx, sz;
    std::int8_t qx, qz;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 90, 90},     // shortened to length 1 first
      {0.5f, 0.0f, 64, 0},      // 63.5 rounds away from zero
      {-0.5f, 0.0f, -64, 0},
      {-2.0f, 0.0f, -127, 0},
      {0.0f, -1.0f, 0, -127},
      {0.003f, -0.003f, 0, 0},  // 0.381: rounds to 0
      {NAN, 0.25f, 0, 32},
      {0.25f, NAN, 32, 0},      // a NaN length is not above 1: nothing is shortened
      {-1.0f, -1.0f, -90, -90},
      // Too long to square, or infinite: the direction at full deflection, never (0, 0).
      {2.0f, 0.0f, 127, 0},
      {1e20f, 0.0f, 127, 0},
      {-1e20f, 1e20f, -90, 90},
      {3e38f, 1.0f, 127, 0},
      {INFINITY, 0.0f, 127, 0},
      {-INFINITY, 0.5f, -127, 0},
      {1e30f, -INFINITY, 0, -127},
      {INFINITY, INFINITY, 90, 90},
      {INFINITY, NAN, 127, 0},
  };
  for (const auto& c : cases) {
    const QuantizedInput q = quantize_input(c.sx, c.sz);
    EXPECT_EQ(q, (QuantizedInput{c.qx, c.qz})) << c.sx << "," << c.sz << " gave " << int{q.move_x}
                                               << "," << int{q.move_z};
  }
}

TEST(QuantizeYaw, FractionOfATurnWrapsAndIsDefinedForEveryInput) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case { float radians; std::uint16_t want; };
  const Case cases[] = {
      {0.0f, 0},          {1.5707964f, 16384}, {3.1415927f, 32768}, {-1.5707964f, 49152},
      {6.2831855f, 0},    {-1e-9f, 0},  // rounds up to one whole turn
      {kNaN, 0},          {kInf, 0},           {-kInf, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quantize_yaw(c.radians), c.want) << c.radians;
  }
}

TEST(MoveContext, SlopeTangentsComeFromTheBalanceAndTheModifiers) {
  const Region region = build_hub_region();
  const MovementBalance mv = shipped_movement();
  struct Case {
    const char* name;
    float climb_bonus;
    float max_climb;
    std::uint32_t tan_climb;
  };
  const Case cases[] = {
      {"shipped", 0.0f, 62.0f, 0x3FF0BBA3},
      {"bonus beyond the 80 degree cap", 30.0f, 62.0f, 0x40B57B21},
      {"NaN sum uses the cap", NAN, 62.0f, 0x40B57B21},
      {"NaN balance value uses the cap", 0.0f, NAN, 0x40B57B21},
  };
  for (const auto& c : cases) {
    MovementBalance m = mv;
    m.max_climb_slope_deg = c.max_climb;
    Modifiers mods;
    mods.climb_slope_bonus_deg = c.climb_bonus;
    const MoveContext ctx = MoveContext::create(region, m, mods, 0.0f, false);
    EXPECT_EQ(bits(ctx.tan_walk), 0x3F480256u) << c.name;
    EXPECT_EQ(bits(ctx.tan_climb), c.tan_climb) << c.name;
  }
}

// A 3 x 3 region of flat chunks at 5 m; tests replace cells to shape the terrain.
class Movement : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int32_t cz = -1; cz <= 1; ++cz)
      for (std::int32_t cx = -1; cx <= 1; ++cx) region.insert(chunk(cx, cz, kFlat), false);
  }
  MoveContext ctx(float load = 0.0f, bool carrying = false) {
    return MoveContext::create(region, movement, Modifiers{}, load, carrying);
  }
  MoveState step(const MoveState& s, std::int8_t mx, std::int8_t mz, std::uint16_t buttons = 0,
                 float load = 0.0f, bool carrying = false) {
    return step_movement(s, MoveInput{mx, mz, buttons}, ctx(load, carrying), kDt);
  }
  Region region = *Region::create(0, 0, 1);
  MovementBalance movement = shipped_movement();
};

TEST_F(Movement, StandingSnapsToTheGroundWhereThereIsOne) {
  region.insert(chunk(1, 0, 2300, 0, kChunkFlagBlocked), false);
  struct Case {
    const char* name;
    float x, z;
    float y;
  };
  const Case cases[] = {
      {"loaded chunk", 10.0f, 10.0f, 5.0f},
      {"blocked chunk still answers", 70.0f, 10.0f, 15.0f},
      {"outside the grid keeps the old y", 300.0f, 10.0f, 42.0f},
  };
  for (const auto& c : cases) {
    for (const std::int8_t small : {std::int8_t{0}, std::int8_t{6}}) {  // 6/127 < deadzone
      const MoveState s = step(MoveState{c.x, 42.0f, c.z, true, true, true}, small, 0,
                               BUTTON_SPRINT);
      EXPECT_EQ(s, (MoveState{c.x, c.y, c.z, false, false, false})) << c.name;
    }
  }
}

TEST_F(Movement, WalkSprintCarryAndLoadSetTheSpeed) {
  struct Case {
    const char* name;
    std::uint16_t buttons;
    float load;
    bool carrying;
    float speed;
    bool sprinting;
  };
  const float walk = 3.4f;
  const Case cases[] = {
      {"walk", 0, 0.0f, false, 1.0f * (walk * 1.0f), false},
      {"sprint", BUTTON_SPRINT, 0.0f, false, 1.0f * (5.6f * 1.0f), true},
      {"sprint at the load limit", BUTTON_SPRINT, 18.0f, false,
       1.0f * (5.6f * (1.0f - 0.02f * 18.0f)), true},
      {"too heavy to sprint", BUTTON_SPRINT, 18.5f, false, 1.0f * (walk * (1.0f - 0.02f * 18.5f)),
       false},
      {"27.5 kg hits the floor factor", 0, 27.5f, false, 1.0f * (walk * 0.45f), false},
      {"heavier stays at the floor", 0, 80.0f, false, 1.0f * (walk * 0.45f), false},
      {"carrying never sprints and is slower", BUTTON_SPRINT, 0.0f, true,
       (1.0f * (walk * 1.0f)) * 0.6f, false},
  };
  for (const auto& c : cases) {
    const MoveState s = step(MoveState{10.0f, 5.0f, 10.0f}, 127, 0, c.buttons, c.load, c.carrying);
    EXPECT_EQ(bits(s.x), bits(walked(10.0f, c.speed))) << c.name;
    EXPECT_EQ(s.z, 10.0f) << c.name;
    EXPECT_EQ(s.y, 5.0f) << c.name;
    EXPECT_EQ(s.sprinting, c.sprinting) << c.name;
    EXPECT_TRUE(s.moving) << c.name;
    EXPECT_FALSE(s.climbing) << c.name;
  }
}

TEST_F(Movement, DiagonalInputIsNotFaster) {
  const MoveState straight = step(MoveState{10.0f, 5.0f, 10.0f}, 127, 0);
  const MoveState diagonal = step(MoveState{10.0f, 5.0f, 10.0f}, 127, 127);
  const float ds = straight.x - 10.0f;
  const float dx = diagonal.x - 10.0f;
  const float dz = diagonal.z - 10.0f;
  EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), ds, 1e-5f);
  EXPECT_EQ(dx, dz);
}

// A speed factor floor above 1 or NaN has no defined clamp in the shared rule; it is taken as
// 1.0, so load never slows the walker and the result is defined.
TEST_F(Movement, SpeedFloorAboveOneOrNanMeansNoSlowdown) {
  for (const float floor : {1.5f, NAN, INFINITY}) {
    movement.min_speed_mult = floor;
    for (const float load : {0.0f, 30.0f, 500.0f}) {
      const MoveState s = step(MoveState{10.0f, 5.0f, 10.0f}, 127, 0, 0, load);
      EXPECT_EQ(bits(s.x), bits(walked(10.0f, 1.0f * (3.4f * 1.0f)))) << floor << " " << load;
    }
  }
  // A NaN load keeps the shared rule's NaN factor: no distance, no move.
  movement.min_speed_mult = 0.45f;
  const MoveState s = step(MoveState{10.0f, 5.0f, 10.0f}, 127, 0, 0, NAN);
  EXPECT_EQ(s, (MoveState{10.0f, 5.0f, 10.0f, false, false, false}));
}

TEST_F(Movement, ForbiddenTargetsFailAndDiagonalsRetryXFirst) {
  // The walker stands at the centre chunk's far corner, moving diagonally into chunk (1, 1).
  const MoveState start{63.95f, 5.0f, 63.95f};
  struct Case {
    const char* name;
    std::shared_ptr<ChunkData> diagonal, east, south;
    bool moves, along_x, along_z;
  };
  const Case cases[] = {
      {"open ground", nullptr, nullptr, nullptr, true, true, true},
      {"blocked diagonal: x retry", chunk(1, 1, kFlat, 0, kChunkFlagBlocked), nullptr, nullptr,
       true, true, false},
      {"low diagonal ground: x retry", chunk(1, 1, 2003), nullptr, nullptr, true, true, false},
      {"x also blocked: z retry", chunk(1, 1, kFlat, 0, kChunkFlagBlocked),
       chunk(1, 0, kFlat, 0, kChunkFlagBlocked), nullptr, true, false, true},
      {"everything blocked: stays", chunk(1, 1, kFlat, 0, kChunkFlagBlocked),
       chunk(1, 0, kFlat, 0, kChunkFlagBlocked), chunk(0, 1, kFlat, 0, kChunkFlagBlocked), false,
       false, false},
  };
  for (const auto& c : cases) {
    SetUp();  // fresh flat chunks
    if (c.diagonal) region.insert(c.diagonal, false);
    if (c.east) region.insert(c.east, false);
    if (c.south) region.insert(c.south, false);
    const MoveState s = step(start, 90, 90);
    EXPECT_EQ(s.moving, c.moves) << c.name;
    EXPECT_EQ(s.x != start.x, c.along_x) << c.name;
    EXPECT_EQ(s.z != start.z, c.along_z) << c.name;
    if (!c.moves) {
      EXPECT_EQ(s, (MoveState{start.x, start.y, start.z})) << c.name;
    }
  }
  // Unloaded cells and the grid's edge stop a walker too; y is not re-sampled.
  auto lone = *Region::create(0, 0, 0);
  lone.insert(chunk(0, 0, kFlat), false);
  const MoveContext c = MoveContext::create(lone, movement, Modifiers{}, 0.0f, false);
  const MoveState s = step_movement(MoveState{63.95f, 9.0f, 30.0f}, MoveInput{127, 0, 0}, c, kDt);
  EXPECT_EQ(s, (MoveState{63.95f, 9.0f, 30.0f}));
}

TEST_F(Movement, SteepSlopeNeedsTheClimbButton) {
  // 16 raw units per metre is a slope of 0.8: above tan(38 deg) = 0.78, below tan(62 deg).
  region.insert(chunk(0, 0, kFlat, 16), false);
  const MoveState start{10.0f, 0.0f, 10.0f};
  const MoveState no_climb = step(start, 127, 0, BUTTON_SPRINT);
  EXPECT_EQ(no_climb, (MoveState{10.0f, 0.0f, 10.0f})) << "refused, and no axis retry helps";

  const MoveState climbed = step(start, 127, 0, BUTTON_SPRINT | BUTTON_CLIMB);
  const float c = kDt * (1.0f * (1.3f * 1.0f));
  EXPECT_EQ(bits(climbed.x), bits(1.0f * c + 10.0f));
  EXPECT_EQ(climbed.z, 10.0f);
  EXPECT_EQ(climbed.y, *region.height_at(climbed.x, climbed.z));
  EXPECT_TRUE(climbed.climbing);
  EXPECT_FALSE(climbed.sprinting) << "climbing excludes sprinting";
  EXPECT_TRUE(climbed.moving);

  // 15 per metre (0.75) is walkable; far steeper than tan(62 deg) is not climbable either.
  region.insert(chunk(0, 0, kFlat, 15), false);
  EXPECT_FALSE(step(start, 127, 0).climbing);
  EXPECT_TRUE(step(start, 127, 0).moving);
  region.insert(chunk(0, 0, kFlat, 40), false);
  EXPECT_FALSE(step(start, 127, 0, BUTTON_CLIMB).moving);
}

TEST_F(Movement, AClimbLimitThatIsNotANumberRefusesNoClimb) {
  // An infinitely negative climb angle gives a NaN tangent: "slope > limit" is then false, so
  // the climb goes ahead, as it does on the servers.
  region.insert(chunk(0, 0, kFlat, 16), false);
  movement.max_climb_slope_deg = -INFINITY;
  ASSERT_TRUE(std::isnan(ctx().tan_climb));
  const MoveState start{10.0f, 0.0f, 10.0f};
  const MoveState climbed = step(start, 127, 0, BUTTON_CLIMB);
  EXPECT_TRUE(climbed.moving);
  EXPECT_TRUE(climbed.climbing);
  EXPECT_FALSE(step(start, 127, 0).moving) << "without the button it is still refused";
}

TEST_F(Movement, GroundOfExactlyTheFloorMayBeEntered) {
  // Raw heights 1999 and 2009 at x = 0 and 1 (-0.05 m and 0.45 m); the walker moves along z at
  // an x where the interpolated ground is exactly 0.2f, or the float just below it.
  region.insert(chunk(0, 0, 1999, 10), false);
  struct Case {
    float x;
    bool moves;
  };
  const Case cases[] = {{0.499990851f, true}, {0.499990821f, false}};
  for (const auto& c : cases) {
    const float ground = *region.height_at(c.x, 10.0f);
    ASSERT_EQ(ground, c.moves ? 0.2f : std::nextafter(0.2f, 0.0f)) << c.x;
    const MoveState s = step(MoveState{c.x, ground, 10.0f}, 0, 127);
    EXPECT_EQ(s.moving, c.moves) << c.x;
    EXPECT_EQ(s.z != 10.0f, c.moves) << c.x;
  }
}

TEST_F(Movement, ObstaclesPushTheWalkerOut) {
  const MoveState start{10.0f, 5.0f, 10.0f};
  const float tx = walked(10.0f, 3.4f);
  auto with_objects = [&](std::vector<ChunkObject> objects, std::int32_t cx = 0) {
    auto c = chunk(cx, 0, kFlat);
    c->objects = std::move(objects);
    region.insert(c, false);
  };

  // Ending exactly on an obstacle's centre pushes along +x by radius + clearance (1.15 + 0.35
  // is exactly 1.5, so the second pass finds the walker just outside).
  with_objects({{"kaya", tx, 10.0f, 0, 0, 1, 1.15f}});
  MoveState s = step(start, 127, 0);
  EXPECT_EQ(bits(s.x), bits(tx + 1.5f));
  EXPECT_EQ(s.z, 10.0f);

  // Objects without a radius, and ones out of reach, do not push.
  with_objects({{"ot", tx, 10.0f, 0, 0, 1, 0.0f}, {"kaya", tx + 4.0f, 10.0f, 0, 0, 1, 1.0f}});
  s = step(start, 127, 0);
  EXPECT_EQ(bits(s.x), bits(tx));

  // An obstacle in the neighbouring chunk pushes across the chunk line.
  SetUp();
  with_objects({{"kaya", 0.5f, 10.0f, 0, 0, 1, 1.0f}}, 1);
  const MoveState near_edge{63.3f, 5.0f, 10.0f};
  s = step(near_edge, 127, 0);
  EXPECT_LT(s.x, walked(63.3f, 3.4f)) << "pushed back west";
  EXPECT_NEAR(64.5f - s.x, 1.35f, 1e-4f);

  // Two overlapping obstacles are resolved in gathering order: the one met last leaves the
  // walker on its rim, and swapping the two gives another position.
  SetUp();
  const ChunkObject a{"a", tx + 0.3f, 10.2f, 0, 0, 1, 0.5f};
  const ChunkObject b{"b", tx - 0.3f, 9.6f, 0, 0, 1, 0.5f};
  with_objects({a, b});
  const MoveState ab = step(start, 127, 0);
  EXPECT_NEAR(std::hypot(ab.x - b.x, ab.z - b.z), 0.85f, 1e-4f);
  with_objects({b, a});
  const MoveState ba = step(start, 127, 0);
  EXPECT_NEAR(std::hypot(ba.x - a.x, ba.z - a.z), 0.85f, 1e-4f);
  EXPECT_NE(ab, ba);

  // A push into a blocked chunk is undone: the walker keeps the probe's target.
  SetUp();
  region.insert(chunk(1, 0, kFlat, 0, kChunkFlagBlocked), false);
  auto c = chunk(0, 0, kFlat);
  c->objects = {{"kaya", 63.2f, 10.0f, 0, 0, 1, 0.6f}};  // pushes east past x = 64
  region.insert(c, false);
  const MoveState edge{63.5f, 5.0f, 10.0f};
  s = step(edge, 127, 0);
  EXPECT_EQ(bits(s.x), bits(walked(63.5f, 3.4f)));
  EXPECT_EQ(s.z, 10.0f);
  EXPECT_TRUE(s.moving);
}

TEST_F(Movement, AxisRetriesMoveTheirShareOfTheSpeedButClimbAtTheFullClimbSpeed) {
  // A diagonal whose target and x retry both end in the blocked chunk east of the centre: the
  // z retry walks |dir_z| of the speed, about 0.7071 of a straight walk.
  region.insert(chunk(1, 0, kFlat, 0, kChunkFlagBlocked), false);
  const MoveState walk = step(MoveState{63.95f, 5.0f, 30.0f}, 90, 90);
  EXPECT_TRUE(walk.moving);
  EXPECT_EQ(walk.x, 63.95f);
  EXPECT_NEAR(walk.z - 30.0f, 0.70710678f * 3.4f * kDt, 1e-5f);

  // A diagonal into the blocked chunk south of a slope that needs climbing along x: the x retry
  // climbs the whole climb_speed * dt, not |dir_x| of it.
  SetUp();
  region.insert(chunk(0, 0, kFlat, 16), false);
  region.insert(chunk(0, 1, kFlat, 0, kChunkFlagBlocked), false);
  const MoveState climb = step(MoveState{10.0f, 0.0f, 63.95f}, 90, 90, BUTTON_CLIMB);
  EXPECT_TRUE(climb.climbing);
  EXPECT_EQ(bits(climb.x), bits(1.0f * (kDt * (1.0f * (1.3f * 1.0f))) + 10.0f));
  EXPECT_EQ(climb.z, 63.95f);
}

TEST_F(Movement, SlopeIsMeasuredFromTheGroundBelowOrElseTheWalkersOwnHeight) {
  // West of the centre chunk nothing is loaded: the walker's own y stands in for the ground, so
  // whether the 5 m floor ahead is walkable depends on it (0.1133 m ahead, tan(38 deg) 0.78).
  auto lone = *Region::create(0, 0, 1);
  lone.insert(chunk(0, 0, kFlat), false);
  const MoveContext c = MoveContext::create(lone, movement, Modifiers{}, 0.0f, false);
  struct Case {
    const char* name;
    float y;
    bool moves;
  };
  const Case cases[] = {
      {"level with the floor", 5.0f, true},
      {"a little below: slope 0.44", 4.95f, true},
      {"too far below: slope 0.88", 4.9f, false},
      {"far above: downhill", 40.0f, true},
      {"no height at all", NAN, false},
  };
  for (const auto& t : cases) {
    const MoveState s = step_movement(MoveState{-0.05f, t.y, 10.0f}, MoveInput{127, 0, 0}, c, kDt);
    EXPECT_EQ(s.moving, t.moves) << t.name;
    if (t.moves) {
      EXPECT_EQ(bits(s.x), bits(walked(-0.05f, 3.4f))) << t.name;
      EXPECT_EQ(s.y, 5.0f) << t.name;
    } else {
      EXPECT_EQ(s.x, -0.05f) << t.name;
    }
  }

  // A blocked cell cannot be entered but its ground still counts: walking off a 15 m blocked
  // plateau down to the 5 m floor is downhill, whatever the walker's stale y says.
  region.insert(chunk(1, 0, 2300, 0, kChunkFlagBlocked), false);
  const MoveState s = step(MoveState{64.05f, 0.0f, 10.0f}, -127, 0);
  EXPECT_TRUE(s.moving);
  EXPECT_EQ(bits(s.x), bits(-1.0f * (3.4f * kDt) + 64.05f));
  EXPECT_EQ(s.y, 5.0f);
}

TEST_F(Movement, OnlyGatheredObstaclesPushAndBlockedNeighboursCount) {
  const MoveState start{10.0f, 5.0f, 10.0f};
  const float tx = walked(10.0f, 3.4f);
  // The walker ends on A's centre and is pushed 3.35 m east, into B. B is gathered only when
  // its reach (radius + 0.35 + 2.0) covers the 3.85 m from the unpushed point.
  struct Case {
    const char* name;
    float b_radius;
    float x;
  };
  const Case cases[] = {
      {"B out of reach does not push", 0.5f, tx + 3.35f},
      {"B within reach pushes back", 1.6f, tx + 3.85f - 1.95f},
  };
  for (const auto& c : cases) {
    auto ch = chunk(0, 0, kFlat);
    ch->objects = {{"a", tx, 10.0f, 0, 0, 1, 3.0f}, {"b", tx + 3.85f, 10.0f, 0, 0, 1, c.b_radius}};
    region.insert(ch, false);
    const MoveState s = step(start, 127, 0);
    EXPECT_NEAR(s.x, c.x, 1e-4f) << c.name;
    EXPECT_EQ(s.z, 10.0f) << c.name;
  }

  // An obstacle in a blocked neighbouring chunk pushes like any other.
  SetUp();
  auto east = chunk(1, 0, kFlat, 0, kChunkFlagBlocked);
  east->objects = {{"kaya", 0.5f, 10.0f, 0, 0, 1, 1.0f}};
  region.insert(east, false);
  const MoveState s = step(MoveState{63.3f, 5.0f, 10.0f}, 127, 0);
  EXPECT_NEAR(64.5f - s.x, 1.35f, 1e-4f);
}

TEST_F(Movement, PushOntoGroundBelowTheFloorIsUndone) {
  struct Case {
    const char* name;
    std::uint16_t east_raw;
    bool pushed;
  };
  const Case cases[] = {
      {"5 m ground east: the push stands", kFlat, true},
      {"0.15 m ground east: the push is undone", 2003, false},
  };
  const MoveState edge{63.5f, 5.0f, 10.0f};
  for (const auto& c : cases) {
    SetUp();
    region.insert(chunk(1, 0, c.east_raw), false);
    auto centre = chunk(0, 0, kFlat);
    centre->objects = {{"kaya", 63.2f, 10.0f, 0, 0, 1, 0.6f}};  // pushes east past x = 64
    region.insert(centre, false);
    const MoveState s = step(edge, 127, 0);
    EXPECT_TRUE(s.moving) << c.name;
    if (c.pushed) {
      EXPECT_NEAR(s.x, 63.2f + 0.95f, 1e-4f) << c.name;
      EXPECT_EQ(s.y, Heightmap::metres(c.east_raw)) << c.name;
    } else {
      EXPECT_EQ(bits(s.x), bits(walked(63.5f, 3.4f))) << c.name;
      EXPECT_EQ(s.y, 5.0f) << c.name;
    }
  }
}

TEST_F(Movement, OverlappingObstaclesGetExactlyTwoPasses) {
  // Two overlapping obstacles around the walk target. One pass would leave the walker inside
  // the first at about (9.735, 9.858), three would take it to about (9.695, 10.431); two passes
  // give the position below (worked out independently of this code, in double precision).
  const float tx = walked(10.0f, 3.4f);
  auto c = chunk(0, 0, kFlat);
  c->objects = {{"a", tx - 0.6f, 9.6f, 0, 0, 1, 0.5f}, {"b", tx + 0.4f, 10.2f, 0, 0, 1, 0.5f}};
  region.insert(c, false);
  const MoveState s = step(MoveState{10.0f, 5.0f, 10.0f}, 127, 0);
  EXPECT_NEAR(s.x, 9.667634f, 1e-4f);
  EXPECT_NEAR(s.z, 10.285394f, 1e-4f);
}

TEST_F(Movement, TakesTheWireInputFrame) {
  ves::protocol::InputFrame frame;
  frame.move_x = 127;
  frame.buttons = BUTTON_SPRINT;
  frame.yaw = 999;  // ignored
  const MoveState s = step_movement(MoveState{10.0f, 5.0f, 10.0f}, frame, ctx(), kDt);
  EXPECT_EQ(s, step(MoveState{10.0f, 5.0f, 10.0f}, 127, 0, BUTTON_SPRINT));
}

}  // namespace
