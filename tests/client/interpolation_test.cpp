/*
 * Checks how buffered entity snapshots turn into drawable positions at a fractional render tick.
 * The tests build small entity maps, append them to a SnapshotBuffer or pair them as
 * BufferedSnapshot values, then compare what sample_snapshots or interpolate_snapshots returns.
 * The newest snapshot decides which entities appear and which kind, state and value they carry,
 * while the two snapshots around the render tick decide position and yaw. Inputs are integers in
 * centimetres and 1/65536 turns; results are in metres and radians. Each test builds its own data,
 * so they can run in any order.
 */
#include "client/interpolation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "client/tick_clock.hpp"

namespace {

using namespace std::chrono_literals;
using ves::client::BufferedSnapshot;
using ves::client::InterpolatedEntity;
using ves::client::SnapshotBuffer;
using ves::client::sample_snapshots;
using ves::protocol::EntityKind;
using ves::protocol::EntityMap;
using ves::protocol::EntityState;

// NaN compares false with every number, so it falls in no interval between ticks; the tests expect
// the newest snapshot for it.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Derives the other fields from id and x, with a different factor per axis, so that mixed-up
// components show. For x_cm = -130, y is 65 and z is -260. state keeps just the low 8 bits of the
// id.
EntityState entity(std::uint32_t id, std::int32_t x_cm, std::uint16_t yaw = 0) {
  EntityState e;
  e.id = id;
  e.kind = EntityKind::Moth;
  e.x = x_cm;
  e.y = -x_cm / 2;
  e.z = 2 * x_cm;
  e.yaw = yaw;
  e.state = static_cast<std::uint8_t>(id);
  e.value = static_cast<std::int32_t>(id) * 25;
  return e;
}

// A later record with the same id replaces an earlier one. The result points to a const map, so a
// buffer and a test can share it without either changing it.
std::shared_ptr<const EntityMap> map_of(std::vector<EntityState> records) {
  auto m = std::make_shared<EntityMap>();
  for (const auto& r : records) (*m)[r.id] = r;
  return m;
}

// Reads from index 0, the oldest, up to the newest, so comparing the result checks order as well
// as content.
std::vector<std::uint64_t> ticks(const SnapshotBuffer& buffer) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < buffer.size(); ++i) out.push_back(buffer[i].tick);
  return out;
}

// Keeps the list's order, so a test that asserts on it first knows which entity list[0], list[1]
// and so on refer to.
std::vector<std::uint32_t> ids(const std::vector<InterpolatedEntity>& list) {
  std::vector<std::uint32_t> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

// Entity 1 sits at x = tick metres in every snapshot, so a position reads as the tick it came
// from (or was blended to).
SnapshotBuffer marching(std::vector<std::uint64_t> at) {
  // The factor 100 turns metres into centimetres: tick 20 is stored as 2000 and read back as 20.0.
  // The product is 32-bit, so ticks here have to stay below about 21 million.
  SnapshotBuffer buffer;
  for (auto t : at) buffer.append(t, map_of({entity(1, static_cast<std::int32_t>(t) * 100)}));
  return buffer;
}

// append reports whether it kept the snapshot, and both that answer and the buffer's content are
// checked. In 5, 7, 6, 8 the 6 is refused because 7 is already the newest, and the refusal does
// not stop 8 from being kept.
TEST(SnapshotBuffer, KeepsStrictlyIncreasingTicks) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> appended;
    std::vector<bool> kept;
    std::vector<std::uint64_t> held;
  };
  // 2^63 is the first value that turns negative when read as signed. A signed comparison would
  // then take tick 1 for newer and keep it.
  const std::uint64_t big = std::uint64_t{1} << 63;
  const std::vector<Case> cases = {
      {"increasing", {3, 4, 9}, {true, true, true}, {3, 4, 9}},
      {"the same tick again is dropped", {5, 5}, {true, false}, {5}},
      {"a late, older one is dropped", {5, 7, 6, 8}, {true, true, false, true}, {5, 7, 8}},
      {"tick 0 first is kept", {0, 1}, {true, true}, {0, 1}},
      {"compared as unsigned 64-bit", {big, big + 1, 1}, {true, true, false}, {big, big + 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotBuffer buffer;
    std::vector<bool> kept;
    for (auto t : c.appended) kept.push_back(buffer.append(t, map_of({})));
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(ticks(buffer), c.held);
  }
}

// Forty appends into room for 32 push out the 8 oldest, so index 0 holds tick 9. The size is
// checked after every append, so it may not exceed 32 even briefly.
TEST(SnapshotBuffer, HoldsTheNewest32) {
  SnapshotBuffer buffer;
  for (std::uint64_t t = 1; t <= 40; ++t) {
    buffer.append(t, map_of({}));
    ASSERT_LE(buffer.size(), 32u);
  }
  ASSERT_EQ(buffer.size(), 32u);
  EXPECT_EQ(buffer[0].tick, 9u);
  EXPECT_EQ(buffer.newest().tick, 40u);
}

TEST(SnapshotBuffer, TakesAnAppliedSnapshotAndTreatsAMissingMapAsEmpty) {
  SnapshotBuffer buffer;
  ves::protocol::AppliedSnapshot applied;
  applied.tick = 12;
  applied.entities = map_of({entity(4, 100)});
  EXPECT_TRUE(buffer.append(applied));
  EXPECT_EQ(buffer.newest().entities, applied.entities);  // shared, not copied

  // A null map is stored as an empty one, so code that samples the buffer can dereference the
  // pointer without a check. Entity 4 exists at tick 12 but not in this newest snapshot, so
  // rendering between the two shows nothing.
  EXPECT_TRUE(buffer.append(13, nullptr));
  ASSERT_NE(buffer.newest().entities, nullptr);
  EXPECT_TRUE(sample_snapshots(buffer, 12.5).empty());
}

TEST(SampleSnapshots, AnEmptyBufferGivesNothing) {
  EXPECT_TRUE(sample_snapshots(SnapshotBuffer{}, 10.0).empty());
}

// With a single snapshot there is no pair to blend, so each render tick, infinities and NaN
// included, gives its positions unchanged.
TEST(SampleSnapshots, OneSnapshotPlacesEveryEntityWhereItIs) {
  SnapshotBuffer buffer;
  buffer.append(50, map_of({entity(3, 250, 1000), entity(9, -130, 65535)}));
  for (double t : {-kInf, 0.0, 49.9, 50.0, 75.0, kInf, kNan}) {
    SCOPED_TRACE(t);
    const auto list = sample_snapshots(buffer, t);
    ASSERT_EQ(ids(list), (std::vector<std::uint32_t>{3, 9}));
    EXPECT_EQ(list[0].x, 2.5f);
    EXPECT_EQ(list[1].x, -1.3f);
    EXPECT_EQ(list[1].z, -2.6f);
  }
}

// A render tick older than the buffer falls back to the newest snapshot, not the oldest: 5.0 gives
// 30, not 10. Inside the range the blend is linear: 27.5 lies 0.75 of the way from 20 to 30, and
// 20 + 0.75 * 10 = 27.5.
TEST(SampleSnapshots, PicksTheSnapshotsAroundTheRenderTick) {
  struct Case {
    const char* name;
    double t;
    float x;  // entity 1 is at x = tick
  };
  const Case cases[] = {
      {"before the oldest: the newest", 5.0, 30.0f},
      {"NaN: the newest", kNan, 30.0f},
      {"exactly on the oldest: it, unblended", 10.0, 10.0f},
      {"between the first two", 15.0, 15.0f},
      {"a quarter of the way", 12.5, 12.5f},
      {"exactly on a middle entry", 20.0, 20.0f},
      {"between the last two", 27.5, 27.5f},
      {"on the newest", 30.0, 30.0f},
      {"after the newest: held, not extrapolated", 45.0, 30.0f},
  };
  const SnapshotBuffer buffer = marching({10, 20, 30});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = sample_snapshots(buffer, c.t);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FLOAT_EQ(list[0].x, c.x);
  }
}

// The axes move differently so that none can stand in for another: x rises, y crosses zero and z
// falls. At a quarter of the way they are 1.5, -1 and 9, which float holds exactly, so exact
// comparison works.
TEST(SampleSnapshots, BlendsEachComponentAtTheFractionBetweenTicks) {
  SnapshotBuffer buffer;
  EntityState p = entity(7, 0);
  p.x = 100;
  p.y = -200;
  p.z = 1000;
  EntityState n = p;
  n.x = 300;
  n.y = 200;
  n.z = 600;
  buffer.append(10, map_of({p}));
  buffer.append(14, map_of({n}));
  const auto list = sample_snapshots(buffer, 11.0);  // a = 0.25
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].x, 1.0f + 0.25f * (3.0f - 1.0f));
  EXPECT_EQ(list[0].y, -2.0f + 0.25f * (2.0f - -2.0f));
  EXPECT_EQ(list[0].z, 10.0f + 0.25f * (6.0f - 10.0f));
}

TEST(SampleSnapshots, RenderDelaysDrawTheExpeditionThreeTicksAndTheHubTwoBehind) {
  const SnapshotBuffer buffer = marching({96, 97, 98, 99, 100});
  const ves::client::Instant t0 = ves::client::Instant{} + 60s;
  ves::client::TickClock clock;
  // At 10 ticks per second one tick lasts 100 ms, so a clock sampled at 99 reads 100 at the later
  // instant.
  clock.restart(0, 10, t0);
  clock.sample(99.0, t0);
  const auto reading = t0 + 100ms;  // one tick later: the server is at tick 100
  // The expected positions below rest on this value: 100 - 3 = 97 and 100 - 2 = 98. Asserting it
  // first separates a clock failure from a wrong delay.
  ASSERT_DOUBLE_EQ(clock.now(reading), 100.0);

  struct Case {
    const char* name;
    double delay;
    float x;
  };
  const Case cases[] = {
      {"expedition", ves::client::kExpeditionRenderDelay, 97.0f},
      {"hub", ves::client::kHubRenderDelay, 98.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list =
        sample_snapshots(buffer, ves::client::render_tick(clock, reading, c.delay));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FLOAT_EQ(list[0].x, c.x);
  }
}

TEST(SampleSnapshots, EntitiesComingAndGoing) {
  // Ticks 10, 20, 30 rendered at 15: prev is 10 and next is 20.
  //  1: in all three, blended;
  //  2: in 10 and 30 but not 20: held at 10's position;
  //  3: in 20 and 30 only: shown at 20's position;
  //  4: new in 30: at 30's position;
  //  5: in 10 and 20 but removed by 30: not shown.
  SnapshotBuffer buffer;
  buffer.append(10, map_of({entity(1, 1000), entity(2, 2000), entity(5, 5000)}));
  buffer.append(20, map_of({entity(1, 2000), entity(3, 3200), entity(5, 5100)}));
  // Entities 2 and 3 stand elsewhere in this snapshot (23 m and 33 m) than in the ones they should
  // be drawn from (20 m and 32 m), so a position wrongly taken from the newest would show.
  buffer.append(30, map_of({entity(1, 3000), entity(2, 2300), entity(3, 3300), entity(4, 4300)}));

  const auto list = sample_snapshots(buffer, 15.0);
  ASSERT_EQ(ids(list), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_FLOAT_EQ(list[0].x, 15.0f);
  EXPECT_EQ(list[1].x, 20.0f);
  EXPECT_EQ(list[2].x, 32.0f);
  EXPECT_EQ(list[3].x, 43.0f);

  // Rendered past the newest, each stands at the newest position.
  const auto later = sample_snapshots(buffer, 31.0);
  ASSERT_EQ(ids(later), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(later[1].x, 23.0f);
  EXPECT_EQ(later[3].x, 43.0f);
}

TEST(SampleSnapshots, IdentityStateKindAndValueComeFromTheNewest) {
  SnapshotBuffer buffer;
  EntityState old = entity(6, 100, 200);
  old.kind = EntityKind::Player;
  old.state = 1;
  old.value = 5;
  EntityState now = entity(6, 900, 300);
  now.kind = EntityKind::Cache;
  now.state = 0x90;
  now.value = -250;
  buffer.append(1, map_of({old}));
  buffer.append(3, map_of({now}));

  // The render tick equals the older snapshot's tick, so position and yaw are the old record's,
  // while kind, state and value already come from the new one. value is scaled by 100 as well:
  // -250 becomes -2.5.
  const auto list = sample_snapshots(buffer, 1.0);  // positioned from the old record
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].x, 1.0f);
  EXPECT_EQ(list[0].yaw, 200.0f * ves::client::kYawUnit);
  EXPECT_EQ(list[0].state, 0x90);
  EXPECT_EQ(list[0].kind, static_cast<std::uint8_t>(EntityKind::Cache));
  EXPECT_EQ(list[0].value, -2.5f);
}

// A full turn is 65536 yaw units, so 16384 is a quarter turn and 65535 stays just short of 2π.
// Near 1.2 million metres floats are 0.125 apart, so 1234567.89 becomes 1234567.875, the value the
// literal also rounds to.
TEST(SampleSnapshots, ConvertsWireUnits) {
  struct Case {
    std::int32_t cm;
    float metres;
    std::uint16_t yaw;
    float radians;
  };
  const Case cases[] = {
      {0, 0.0f, 0, 0.0f},
      {150, 1.5f, 16384, 1.5707964f},
      {-1, -0.01f, 32768, 3.1415927f},
      {123456789, 1234567.9f, 65535, 6.2830896f},
  };
  EXPECT_EQ(ves::client::kYawUnit, 6.2831855f / 65536.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cm);
    EntityState e = entity(1, 0, c.yaw);
    e.x = c.cm;
    SnapshotBuffer buffer;
    buffer.append(1, map_of({e}));
    const auto list = sample_snapshots(buffer, 1.0);
    EXPECT_EQ(list[0].x, c.metres);
    EXPECT_EQ(list[0].yaw, c.radians);
  }
}

// From 65000 to 500 the shorter way is 536 + 500 = 1036 units forwards, or 0.0993 rad, not 64500
// backwards. At exactly half a turn both ways are equal and the sign of the plain difference is
// kept; one unit more (32769) turns the other way.
TEST(BlendYaw, TakesTheShorterWayRoundWithoutWrapping) {
  using ves::client::blend_yaw;
  using ves::client::radians;
  struct Case {
    const char* name;
    std::uint16_t from;
    std::uint16_t to;
    float turn;  // the signed difference the blend moves along
  };
  const Case cases[] = {
      {"forwards across zero", 65000, 500, 0.09932518f},
      {"backwards across zero", 500, 65000, -0.09932518f},
      {"a small step", 1000, 1100, radians(1100) - radians(1000)},
      {"exactly half a turn forwards is kept", 0, 32768, 3.1415927f},
      {"exactly half a turn backwards is kept", 32768, 0, -3.1415927f},
      {"just past half a turn goes the other way", 0, 32769,
       radians(32769) - 6.2831855f},
      {"none", 4000, 4000, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const float yp = radians(c.from);
    // Fraction 1 exposes the whole signed turn, 0.5 shows that it is applied linearly, and 0 must
    // return the starting yaw unchanged.
    EXPECT_FLOAT_EQ(blend_yaw(yp, radians(c.to), 1.0f) - yp, c.turn);
    EXPECT_FLOAT_EQ(blend_yaw(yp, radians(c.to), 0.5f), yp + c.turn * 0.5f);
    EXPECT_EQ(blend_yaw(yp, radians(c.to), 0.0f), yp);
  }
  // Not wrapped to one turn: past 2π on the way from 65000 to 500.
  EXPECT_GT(blend_yaw(radians(65000), radians(500), 1.0f), 6.2831855f);
}

TEST(SampleSnapshots, BlendsYawAcrossZeroDirection) {
  SnapshotBuffer buffer;
  buffer.append(10, map_of({entity(1, 0, 65000)}));
  buffer.append(20, map_of({entity(1, 0, 500)}));
  const auto list = sample_snapshots(buffer, 15.0);
  ASSERT_EQ(list.size(), 1u);
  const float yp = ves::client::radians(65000);
  EXPECT_FLOAT_EQ(list[0].yaw, yp + 0.09932518f * 0.5f);
}

// The list passed in is replaced, not appended to: five old entries go in and one comes out.
// Entity 2 is only in prev, so it is left out, because the first argument decides who appears. The
// returning overload must give the same list.
TEST(InterpolateSnapshots, FillsTheCallersListAfresh) {
  const BufferedSnapshot prev{10, map_of({entity(1, 1000), entity(2, 0)})};
  const BufferedSnapshot next{20, map_of({entity(1, 2000)})};
  std::vector<InterpolatedEntity> out(5);  // stale entries from an earlier frame
  ves::client::interpolate_snapshots(*next.entities, &prev, &next, 12.0, out);
  ASSERT_EQ(ids(out), (std::vector<std::uint32_t>{1}));
  EXPECT_FLOAT_EQ(out[0].x, 12.0f);
  EXPECT_EQ(ves::client::interpolate_snapshots(*next.entities, &prev, &next, 12.0), out);
}

TEST(InterpolateSnapshots, ClampsTheFractionToThePairOfSnapshots) {
  // Called with a render tick outside the pair, the blend stays between the two positions
  // instead of extrapolating past either.
  const BufferedSnapshot prev{10, map_of({entity(1, 1000)})};
  const BufferedSnapshot next{20, map_of({entity(1, 2000)})};
  struct Case {
    const char* name;
    double t;
    float x;
  };
  // Without the clamp, tick 5 would give a fraction of -0.5 and x = 5, and tick 25 would give 1.5
  // and x = 25. Clamped to 0 and 1, the blend lands exactly on an end, so exact comparison works.
  const Case cases[] = {
      {"before prev: at prev", 5.0, 10.0f},
      {"long before prev: at prev", -1e9, 10.0f},
      {"after next: at next", 25.0, 20.0f},
      {"long after next: at next", 1e12, 20.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = ves::client::interpolate_snapshots(*next.entities, &prev, &next, c.t);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].x, c.x);
  }
}

}  // namespace
