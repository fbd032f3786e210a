// The session driver's frame budget for meshing, with chosen costs in place of a clock: how
// many chunks each frame takes at a given speed, that no frame of more than one mesh passes the
// budget, and that the queue always drains.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "session_budget.hpp"

namespace {

using namespace std::chrono_literals;
using ves::session::MeshBudget;
using Duration = MeshBudget::Duration;

constexpr Duration kBudget = 1500us;

struct Frames final {
  std::vector<std::size_t> meshed{};  // chunks meshed in each frame
  std::vector<Duration> spent{};      // the library's share of each frame
};

// Meshes `chunks` queued chunks, the i-th costing cost(i), in frames that have spent `before`
// on other calls when the meshing starts.
Frames mesh_all(std::size_t chunks, const std::function<Duration(std::size_t)>& cost, Duration before) {
  MeshBudget budget(kBudget);
  Frames out;
  std::size_t done = 0;
  while (done < chunks && out.meshed.size() < 1000) {
    budget.begin_frame();
    Duration spent = before;
    std::size_t n = 0;
    while (done < chunks && budget.may_mesh(spent)) {
      const Duration c = cost(done++);
      spent += c;
      budget.meshed(c);
      ++n;
    }
    out.meshed.push_back(n);
    out.spent.push_back(spent);
  }
  return out;
}

TEST(MeshBudget, FillsEachFrameUpToTheBudgetAtAnySpeedAndAlwaysDrains) {
  struct Case final {
    const char* name;
    std::function<Duration(std::size_t)> cost;
    Duration before;
    std::size_t first_frame;  // chunks meshed in the first frame
    std::size_t frames;       // frames to mesh all 25
  };
  const Case cases[] = {
      // Today's meshes: four a frame, not the whole download's 25 in one.
      {"a third of a millisecond", [](std::size_t) { return Duration(330us); }, 0us, 4, 7},
      // Three times faster meshing fills the same budget with more chunks.
      {"a tenth of a millisecond", [](std::size_t) { return Duration(100us); }, 0us, 15, 2},
      // The rest of the frame counts against the budget.
      {"after half a millisecond of polling", [](std::size_t) { return Duration(100us); }, 500us, 10, 3},
      // Slower than the whole budget: still one a frame, so the queue drains.
      {"slower than the budget", [](std::size_t) { return Duration(2ms); }, 0us, 1, 25},
      {"a frame already over budget", [](std::size_t) { return Duration(100us); }, 1600us, 1, 25},
      // The spread between chunks: the next is expected as slow as the slowest recent one.
      {"alternating 0.28 and 0.36 ms", [](std::size_t i) { return Duration(i % 2 ? 360us : 280us); }, 0us, 4, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Frames f = mesh_all(25, c.cost, c.before);
    ASSERT_FALSE(f.meshed.empty());
    EXPECT_EQ(f.meshed.front(), c.first_frame);
    EXPECT_EQ(f.meshed.size(), c.frames);
    std::size_t total = 0;
    for (std::size_t i = 0; i < f.meshed.size(); ++i) {
      EXPECT_GE(f.meshed[i], 1u) << "frame " << i;
      if (f.meshed[i] > 1) {
        EXPECT_LE(f.spent[i], kBudget) << "frame " << i;
      }
      total += f.meshed[i];
    }
    EXPECT_EQ(total, 25u);
  }
}

TEST(MeshBudget, ASlowMeshHoldsBackTheFollowingFramesUntilItLeavesTheWindow) {
  // A first mesh of 0.9 ms (a cold start), then 0.1 ms each: while the slow one is among the
  // recent costs a frame leaves room for another like it.
  const Frames f = mesh_all(40, [](std::size_t i) { return i == 0 ? Duration(900us) : Duration(100us); }, 0us);
  ASSERT_GE(f.meshed.size(), 3u);
  EXPECT_EQ(f.meshed[0], 1u);
  EXPECT_EQ(f.meshed[1], 7u) << "0.7 ms spent + 0.9 ms expected would pass 1.5 ms";
  EXPECT_EQ(f.meshed[2], 15u) << "the slow one has left the last eight";
}

}  // namespace
