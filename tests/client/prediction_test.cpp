#include "client/prediction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "world/movement.hpp"
#include "world/region.hpp"
#include "world_scenes.hpp"

namespace {

using ves::client::LocalPrediction;
using ves::client::Vec3f;
using ves::protocol::InputFrame;
using ves::world::MoveContext;
using ves::world::MoveState;

constexpr float kDt = 1.0f / 30.0f;

// Rolling ground with climbs and obstacles, so a replay that takes a wrong input, order or start
// lands somewhere visibly different.
struct Hills {
  ves::world::Region region = ves::testing::hill_region();
  ves::content::MovementBalance movement = ves::testing::shipped_movement();
  MoveContext ctx = MoveContext::create(region, movement, {}, 0.0f, false);
};

// Inputs numbered from `first_seq`, walking and sprinting in changing directions.
std::vector<InputFrame> frames(std::size_t count, std::uint32_t first_seq = 1) {
  const auto script = ves::testing::scripted_inputs(count);
  std::vector<InputFrame> out;
  for (std::size_t i = 0; i < count; ++i) {
    InputFrame f;
    f.seq = first_seq + static_cast<std::uint32_t>(i);
    f.move_x = script[i].move_x;
    f.move_z = script[i].move_z;
    f.buttons = script[i].buttons;
    out.push_back(f);
  }
  return out;
}

InputFrame seq(std::uint32_t s) {
  InputFrame f;
  f.seq = s;
  f.move_x = 100;
  f.move_z = -20;
  return f;
}

std::vector<std::uint32_t> pending_seqs(const LocalPrediction& p) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < p.pending().size(); ++i) out.push_back(p.pending()[i].seq);
  return out;
}

// The replay as the server would see it: the inputs stepped one after another from `start`.
MoveState stepped(MoveState start, const std::vector<InputFrame>& inputs, const MoveContext& ctx) {
  for (const auto& f : inputs) start = ves::world::step_movement(start, f, ctx, kDt);
  return start;
}

constexpr Vec3f kStart{10.0f, 0.0f, 12.0f};

TEST(LocalPrediction, DoesNothingBeforeItIsPlaced) {
  Hills hills;
  LocalPrediction p;
  for (const auto& f : frames(5)) p.predict(f, hills.ctx, kDt);
  EXPECT_FALSE(p.active());
  EXPECT_TRUE(p.pending().empty());
  EXPECT_EQ(p.predicted(), MoveState{});
  EXPECT_EQ(p.correction_offset(), Vec3f{});
}

TEST(LocalPrediction, PredictStepsEachInputAndKeepsIt) {
  Hills hills;
  LocalPrediction p;
  p.reset(kStart);
  const auto inputs = frames(40);
  for (const auto& f : inputs) p.predict(f, hills.ctx, kDt);

  MoveState start;
  start.x = kStart.x;
  start.y = kStart.y;
  start.z = kStart.z;
  EXPECT_EQ(p.predicted(), stepped(start, inputs, hills.ctx));
  ASSERT_EQ(p.pending().size(), 40u);
  EXPECT_EQ(p.pending().front().seq, 1u);
  EXPECT_EQ(p.pending().back().seq, 40u);
}

TEST(LocalPrediction, KeepsAtMostTheNewest120Inputs) {
  Hills hills;
  LocalPrediction p;
  p.reset(kStart);
  for (const auto& f : frames(120)) p.predict(f, hills.ctx, kDt);
  EXPECT_EQ(p.pending().size(), 120u);
  EXPECT_EQ(p.pending().front().seq, 1u);

  for (const auto& f : frames(130, 121)) {
    p.predict(f, hills.ctx, kDt);
    ASSERT_LE(p.pending().size(), 120u);
  }
  ASSERT_EQ(p.pending().size(), 120u);
  // Wrapped around the storage more than once: still in order, oldest first.
  for (std::size_t i = 0; i < 120; ++i) EXPECT_EQ(p.pending()[i].seq, 131u + i);
}

TEST(LocalPrediction, ReconcileDropsAcknowledgedInputsFromTheFrontOnly) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> pending;
    std::uint32_t ack;
    std::vector<std::uint32_t> left;
  };
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Case> cases = {
      {"ack before every input", {5, 6, 7, 8}, 4, {5, 6, 7, 8}},
      {"ack zero", {1, 2}, 0, {1, 2}},
      {"ack in the middle", {5, 6, 7, 8}, 6, {7, 8}},
      {"ack on the newest", {5, 6, 7, 8}, 8, {}},
      {"ack beyond the newest", {5, 6, 7, 8}, 1000, {}},
      {"a larger seq stops the dropping", {5, 9, 6}, 6, {9, 6}},
      {"unsigned comparison, no wrap-around", {max, 1}, 1, {max, 1}},
      {"the largest ack drops all", {max - 1, max}, max, {}},
  };
  Hills hills;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalPrediction p;
    p.reset(kStart);
    for (auto s : c.pending) p.predict(seq(s), hills.ctx, kDt);
    p.reconcile(kStart, c.ack, hills.ctx, kDt);
    EXPECT_EQ(pending_seqs(p), c.left);
  }
}

TEST(LocalPrediction, ReconcileReplaysTheUnacknowledgedInputsFromTheServerPosition) {
  struct Case {
    const char* name;
    std::size_t sent;      // inputs predicted, seq 1..sent
    std::uint32_t ack;
    std::size_t replayed;  // the newest inputs left after the ack
  };
  const Case cases[] = {
      {"nothing acknowledged: all replayed", 60, 0, 60},
      {"some acknowledged", 60, 45, 15},
      {"all acknowledged", 60, 60, 0},
      {"more sent than kept: the newest 120 replayed", 150, 0, 120},
      {"kept inputs wrapped round the storage", 150, 140, 10},
  };
  Hills hills;
  const Vec3f server{-20.0f, 4.0f, 30.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inputs = frames(c.sent);
    LocalPrediction p;
    p.reset(kStart);
    for (const auto& f : inputs) p.predict(f, hills.ctx, kDt);
    const MoveState before = p.predicted();
    ASSERT_NE(before.x, kStart.x);  // the script really walks on this ground

    p.reconcile(server, c.ack, hills.ctx, kDt);

    MoveState start = before;  // the movement flags carry over into the replay
    start.x = server.x;
    start.y = server.y;
    start.z = server.z;
    const std::vector<InputFrame> rest(inputs.end() - static_cast<long>(c.replayed),
                                       inputs.end());
    EXPECT_EQ(p.predicted(), stepped(start, rest, hills.ctx));
    EXPECT_EQ(p.pending().size(), c.replayed);  // replayed inputs stay pending
  }
}

TEST(LocalPrediction, ReplayAfterAServerThatAgreesChangesNothing) {
  // The server applied the first 30 inputs exactly as predicted: replaying the other 30 from its
  // position lands where the prediction already was, so no correction shows.
  Hills hills;
  const auto inputs = frames(60);
  LocalPrediction p;
  p.reset(kStart);
  MoveState server;
  server.x = kStart.x;
  server.y = kStart.y;
  server.z = kStart.z;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    p.predict(inputs[i], hills.ctx, kDt);
    if (i < 30) server = ves::world::step_movement(server, inputs[i], hills.ctx, kDt);
  }
  const MoveState predicted = p.predicted();
  p.reconcile({server.x, server.y, server.z}, 30, hills.ctx, kDt);
  EXPECT_EQ(p.predicted(), predicted);
  EXPECT_EQ(p.correction_offset(), (Vec3f{0.0f, 0.0f, 0.0f}));
}

TEST(LocalPrediction, FullAcknowledgementLandsExactlyOnTheServerPosition) {
  Hills hills;
  LocalPrediction p;
  p.reset(kStart);
  for (const auto& f : frames(20)) p.predict(f, hills.ctx, kDt);
  // Not a position the step could reach or would snap to: it must be taken as it is.
  const Vec3f server{1.2345678f, -0.1f, 7.654321f};
  p.reconcile(server, 20, hills.ctx, kDt);
  EXPECT_TRUE(p.pending().empty());
  EXPECT_EQ(p.predicted().x, server.x);
  EXPECT_EQ(p.predicted().y, server.y);
  EXPECT_EQ(p.predicted().z, server.z);
}

TEST(LocalPrediction, FirstReconcileOnlyPlacesThePlayer) {
  Hills hills;
  LocalPrediction p;
  p.predict(seq(1), hills.ctx, kDt);  // ignored: not placed yet
  p.reconcile({50.0f, 3.0f, 50.0f}, 0, hills.ctx, kDt);
  EXPECT_TRUE(p.active());
  EXPECT_EQ(p.correction_offset(), Vec3f{});
  EXPECT_EQ(p.displayed(), (Vec3f{50.0f, 3.0f, 50.0f}));

  // Even when the first server position lies within smoothing reach of the initial (0, 0, 0),
  // the player is placed there at once rather than slid in from the origin.
  LocalPrediction near;
  near.reconcile({1.0f, 0.5f, -2.0f}, 0, hills.ctx, kDt);
  EXPECT_TRUE(near.active());
  EXPECT_EQ(near.correction_offset(), Vec3f{});
  EXPECT_EQ(near.displayed(), (Vec3f{1.0f, 0.5f, -2.0f}));
}

TEST(LocalPrediction, SmoothsCorrectionsUpToThreeMetresAndSnapsBeyond) {
  struct Case {
    const char* name;
    Vec3f server;  // the player is displayed at kStart when the correction arrives
    bool smoothed;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"exactly 3 m along x", {kStart.x + 3.0f, kStart.y, kStart.z}, true},
      {"exactly 3 m upwards", {kStart.x, kStart.y + 3.0f, kStart.z}, true},
      {"exactly 3 m along -z", {kStart.x, kStart.y, kStart.z - 3.0f}, true},
      {"small", {kStart.x - 0.25f, kStart.y + 0.1f, kStart.z}, true},
      {"3.0001 m", {kStart.x + 3.0001f, kStart.y, kStart.z}, false},
      {"3.0001 m downwards", {kStart.x, kStart.y - 3.0001f, kStart.z}, false},
      {"far", {kStart.x + 40.0f, kStart.y, kStart.z - 40.0f}, false},
      {"a NaN server position snaps", {nan, kStart.y, kStart.z}, false},
  };
  Hills hills;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalPrediction p;
    p.reset(kStart);
    p.reconcile(c.server, 0, hills.ctx, kDt);  // nothing pending: predicted = server
    const Vec3f e{kStart.x - c.server.x, kStart.y - c.server.y, kStart.z - c.server.z};
    if (c.smoothed) {
      EXPECT_EQ(p.correction_offset(), e);
      // The player does not move on screen at this instant.
      EXPECT_FLOAT_EQ(p.displayed().x, kStart.x);
      EXPECT_FLOAT_EQ(p.displayed().y, kStart.y);
      EXPECT_FLOAT_EQ(p.displayed().z, kStart.z);
    } else {
      EXPECT_EQ(p.correction_offset(), Vec3f{});
    }
  }
}

TEST(LocalPrediction, CorrectionIsMeasuredFromTheDisplayedPosition) {
  // A second correction while the first is still fading measures from where the player is shown
  // (prediction plus offset), not from the bare prediction.
  Hills hills;
  LocalPrediction p;
  p.reset(kStart);
  p.reconcile({kStart.x + 2.0f, kStart.y, kStart.z}, 0, hills.ctx, kDt);  // offset -2 in x
  ASSERT_EQ(p.correction_offset().x, -2.0f);
  // 2.5 m from the prediction but 4.5 m from the display: snaps.
  p.reconcile({kStart.x + 4.5f, kStart.y, kStart.z}, 0, hills.ctx, kDt);
  EXPECT_EQ(p.correction_offset(), Vec3f{});
  // 1.5 m from the display: smoothed against it.
  p.reconcile({kStart.x + 6.0f, kStart.y, kStart.z}, 0, hills.ctx, kDt);
  EXPECT_EQ(p.correction_offset().x, -1.5f);
}

TEST(LocalPrediction, DecayFadesTheOffset) {
  struct Case {
    const char* name;
    float dt;
    float factor;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float sixtieth = 1.0f / 60.0f;
  const Case cases[] = {
      {"no time", 0.0f, 1.0f},
      {"one frame at 60 Hz", sixtieth, sixtieth * -12.0f + 1.0f},
      {"50 ms", 0.05f, 0.39999998f},
      {"a twelfth of a second", 1.0f / 12.0f, 0.0f},
      {"100 ms", 0.1f, 0.0f},
      {"a long hitch", inf, 0.0f},
      {"time running backwards does not grow it", -0.5f, 1.0f},
      {"a NaN frame time clears it", nan, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hills hills;
    LocalPrediction p;
    p.reset(kStart);
    p.reconcile({kStart.x + 1.0f, kStart.y - 2.0f, kStart.z + 0.5f}, 0, hills.ctx, kDt);
    const Vec3f before = p.correction_offset();
    ASSERT_EQ(before, (Vec3f{-1.0f, 2.0f, -0.5f}));
    p.decay_offset(c.dt);
    EXPECT_EQ(p.correction_offset(),
              (Vec3f{before.x * c.factor, before.y * c.factor, before.z * c.factor}));
  }
}

TEST(LocalPrediction, ResetClearsPendingAndOffsetButKeepsTheMovementFlags) {
  Hills hills;
  LocalPrediction p;
  p.reset(kStart);
  InputFrame sprint = seq(1);
  sprint.buttons = ves::world::BUTTON_SPRINT;
  p.predict(sprint, hills.ctx, kDt);
  p.reconcile({kStart.x + 1.0f, kStart.y, kStart.z}, 0, hills.ctx, kDt);
  const MoveState before = p.predicted();
  ASSERT_TRUE(before.moving);
  ASSERT_TRUE(before.sprinting);
  ASSERT_NE(p.correction_offset(), Vec3f{});

  p.reset({1.0f, 2.0f, 3.0f});
  EXPECT_TRUE(p.active());
  EXPECT_TRUE(p.pending().empty());
  EXPECT_EQ(p.correction_offset(), Vec3f{});
  MoveState expected = before;
  expected.x = 1.0f;
  expected.y = 2.0f;
  expected.z = 3.0f;
  EXPECT_EQ(p.predicted(), expected);
}

}  // namespace
