/*
 * Checks a clock that estimates the current tick from an anchor: a base tick, a base instant and a
 * rate in ticks per second. A reading is the base tick plus the seconds since the base instant
 * times the rate. Restarting moves the anchor and clears the synced flag; while it is clear, a
 * snapshot or a sample sets the anchor outright, and a sample also sets the flag. From then on a
 * near sample is blended in and snapshots change nothing. Instants are passed in, so no test has
 * to wait.
 */
#include "client/tick_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using namespace std::chrono_literals;
using ves::client::Instant;
using ves::client::TickClock;

// Starting well past the epoch leaves room for instants before it, such as t0 - 5s.
const Instant t0 = Instant{} + 1000s;

TEST(TickClock, CountsFromTickZeroAtConnect) {
  const TickClock clock(30.0, t0);
  EXPECT_FALSE(clock.synced());
  EXPECT_EQ(clock.now(t0), 0.0);
  EXPECT_EQ(clock.now(t0 + 2s), 60.0);
}

TEST(TickClock, AdvancesAtTheTickRateWithInjectedTime) {
  struct Case {
    const char* name;
    Instant::duration after;
    double tick;
  };
  // At rate 15 from tick 500, half a second adds 7.5, so readings keep fractions of a tick. An
  // instant 3 s before the base is clamped to it, giving 500 and not 455.
  const Case cases[] = {
      {"at the base instant", 0s, 500.0},
      {"half a second", 500ms, 507.5},
      {"ten seconds", 10s, 650.0},
      {"a nanosecond past a whole second", 2s + 1ns, 500.0 + (2.0 + 1.0 / 1e9) * 15.0},
      {"a reading before the base counts as the base", -3s, 500.0},
  };
  TickClock clock;
  clock.restart(500, 15, t0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clock.now(t0 + c.after), c.tick);
  }
}

TEST(TickClock, RestartRebasesOnTheWelcomeAndUnsyncs) {
  TickClock clock(30.0, t0);
  clock.sample(77.0, t0 + 1s);
  ASSERT_TRUE(clock.synced());

  clock.restart(9000, 20, t0 + 5s);
  EXPECT_FALSE(clock.synced());
  EXPECT_EQ(clock.tick_rate(), 20.0);
  EXPECT_EQ(clock.base_tick(), 9000.0);
  EXPECT_EQ(clock.base_instant(), t0 + 5s);
  EXPECT_EQ(clock.now(t0 + 6s), 9020.0);
}

TEST(TickClock, SamplesOnceSyncedMoveHalfWayOrReplace) {
  // Clock at rate 30, synced to tick 1000 at t0; one second later the estimate is 1030.
  struct Case {
    const char* name;
    double sample;
    double base_tick;
  };
  // The limit for halving is one second of ticks, 30 here, and is inclusive. Against the estimate
  // of 1030, a sample of 1060 is off by 30 and gives 1045, while 1060.5 is off by 30.5 and is
  // taken whole.
  const Case cases[] = {
      {"on the estimate", 1030.0, 1030.0},
      {"0.4 s of ticks ahead: half way", 1042.0, 1036.0},
      {"0.4 s of ticks behind: half way", 1018.0, 1024.0},
      {"exactly one second of ticks ahead still halves", 1060.0, 1045.0},
      {"exactly one second of ticks behind still halves", 1000.0, 1015.0},
      {"just beyond one second: replaced", 1060.5, 1060.5},
      {"1.5 s of ticks ahead: replaced", 1075.0, 1075.0},
      {"far behind: replaced", 10.0, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TickClock clock;
    clock.restart(0, 30, t0 - 5s);
    // Unsynced after the restart, so this is taken as is, although the estimate at t0 is 150.
    clock.sample(1000.0, t0);
    ASSERT_EQ(clock.base_tick(), 1000.0);
    clock.sample(c.sample, t0 + 1s);
    EXPECT_EQ(clock.base_tick(), c.base_tick);
    EXPECT_EQ(clock.base_instant(), t0 + 1s);
    EXPECT_TRUE(clock.synced());
    EXPECT_EQ(clock.now(t0 + 2s), c.base_tick + 30.0);
  }
}

TEST(TickClock, FirstSampleAfterEachWelcomeReplacesTheEstimate) {
  TickClock clock(30.0, t0);
  clock.sample(5.0, t0);  // synced before any welcome: far from 0 is still replaced
  EXPECT_EQ(clock.base_tick(), 5.0);

  clock.restart(1000, 30, t0 + 1s);
  clock.sample(1001.0, t0 + 1s);  // close, yet not halved: unsynced after the welcome
  EXPECT_EQ(clock.base_tick(), 1001.0);
  clock.sample(1003.0, t0 + 1s);  // now synced: halved
  EXPECT_EQ(clock.base_tick(), 1002.0);

  clock.restart(50, 30, t0 + 2s);
  clock.sample(1e9, t0 + 2s);
  EXPECT_EQ(clock.base_tick(), 1e9);
}

TEST(TickClock, SnapshotsAnchorTheClockOnlyUntilTheFirstSample) {
  TickClock clock;
  clock.restart(100, 30, t0);
  // The estimate here is 115; the snapshot's 130 replaces it rather than averaging to 122.5.
  clock.on_snapshot(130, t0 + 500ms);
  EXPECT_FALSE(clock.synced());
  EXPECT_EQ(clock.base_tick(), 130.0);
  EXPECT_EQ(clock.base_instant(), t0 + 500ms);
  EXPECT_EQ(clock.now(t0 + 1500ms), 160.0);

  // Still unsynced: the first sample replaces the snapshot's estimate outright.
  clock.sample(161.0, t0 + 1500ms);
  EXPECT_EQ(clock.base_tick(), 161.0);

  // Synced: later snapshots leave the clock alone.
  clock.on_snapshot(5000, t0 + 2s);
  EXPECT_EQ(clock.base_tick(), 161.0);
  EXPECT_EQ(clock.base_instant(), t0 + 1500ms);
}

}  // namespace
