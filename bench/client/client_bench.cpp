// The engine-thread work of prediction and interpolation, each timed beside a baseline in the
// same loop: a reconcile that replays 120 inputs against the bare 120-step movement loop, and
// one frame's interpolation of 200 entities from a full buffer against a plain conversion of
// the newest snapshot's records. Each prints its own time, the baseline's and the ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/interpolation.hpp"
#include "client/prediction.hpp"
#include "world/movement.hpp"
#include "world_scenes.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ves;

constexpr float kDt = 1.0f / 30.0f;
constexpr std::size_t kEntities = 200;

double ns_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// Times `own` and `baseline` one after the other in every iteration, so both see the same
// machine, and reports both and their ratio.
template <class Own, class Baseline>
void run_beside_baseline(benchmark::State& state, Own own, Baseline baseline) {
  double own_ns = 0.0;
  double baseline_ns = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    own();
    const double o = ns_since(t0);
    t0 = Clock::now();
    baseline();
    const double b = ns_since(t0);
    own_ns += o;
    baseline_ns += b;
    state.SetIterationTime((o + b) / 1e9);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["own_ns"] = own_ns / n;
  state.counters["baseline_ns"] = baseline_ns / n;
  state.counters["ratio"] = own_ns / baseline_ns;
}

void BM_reconcile_120_pending(benchmark::State& state) {
  const world::Region region = testing::hill_region();
  const auto movement = testing::shipped_movement();
  const auto ctx = world::MoveContext::create(region, movement, {}, 4.0f, false);
  const auto script = testing::scripted_inputs(client::kMaxPendingInputs);
  std::vector<protocol::InputFrame> frames;
  for (std::size_t i = 0; i < script.size(); ++i) {
    protocol::InputFrame f;
    f.seq = static_cast<std::uint32_t>(i + 1);
    f.move_x = script[i].move_x;
    f.move_z = script[i].move_z;
    f.buttons = script[i].buttons;
    frames.push_back(f);
  }
  const client::Vec3f server{6.2f, 0.0f, 1.1f};
  client::LocalPrediction prediction;
  prediction.reset(server);
  for (const auto& f : frames) prediction.predict(f, ctx, kDt);

  run_beside_baseline(
      state,
      [&] {
        prediction.reconcile(server, 0, ctx, kDt);  // nothing acknowledged: all 120 replayed
        benchmark::DoNotOptimize(prediction.predicted());
      },
      [&] {
        world::MoveState s{server.x, server.y, server.z};
        for (const auto& f : frames) s = world::step_movement(s, f, ctx, kDt);
        benchmark::DoNotOptimize(s);
      });
}
BENCHMARK(BM_reconcile_120_pending)->UseManualTime();

// A full buffer of 32 snapshots of 200 entities walking in circles; every snapshot is a fresh
// map, as the snapshot history makes them.
client::SnapshotBuffer crowded_buffer() {
  client::SnapshotBuffer buffer;
  for (std::uint64_t tick = 1; tick <= client::kSnapshotBufferLength; ++tick) {
    auto map = std::make_shared<protocol::EntityMap>();
    for (std::uint32_t id = 1; id <= kEntities; ++id) {
      protocol::EntityState e;
      e.id = id * 3;  // ids with gaps, as after removals
      e.kind = protocol::EntityKind::Moth;
      e.x = static_cast<std::int32_t>(id * 500 + tick * 37);
      e.y = static_cast<std::int32_t>(id * 7);
      e.z = static_cast<std::int32_t>(id * 300 - tick * 41);
      e.yaw = static_cast<std::uint16_t>(id * 977 + tick * 1500);
      e.value = static_cast<std::int32_t>(id);
      (*map)[e.id] = e;
    }
    buffer.append(tick, std::move(map));
  }
  return buffer;
}

void BM_interpolate_200_entities(benchmark::State& state) {
  const client::SnapshotBuffer buffer = crowded_buffer();
  // Three ticks behind the newest, part way between two entries: the scan walks most of the
  // buffer and every entity is blended.
  const double t = static_cast<double>(buffer.newest().tick) - 3.0 + 0.4;
  std::vector<client::InterpolatedEntity> out;
  std::vector<client::InterpolatedEntity> plain;
  out.reserve(kEntities);
  plain.reserve(kEntities);

  run_beside_baseline(
      state,
      [&] {
        client::sample_snapshots(buffer, t, out);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        plain.clear();
        for (const auto& [id, r] : *buffer.newest().entities) {
          plain.push_back({id, client::metres(r.x), client::metres(r.y), client::metres(r.z),
                           client::radians(r.yaw), static_cast<float>(r.value) / 100.0f,
                           r.state, static_cast<std::uint8_t>(r.kind)});
        }
        benchmark::DoNotOptimize(plain.data());
      });
}
BENCHMARK(BM_interpolate_200_entities)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
