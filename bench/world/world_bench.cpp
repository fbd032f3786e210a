// Opening a chunk package beside its primitives alone (BLAKE3 of the package, the AEAD, LZ4) on
// the same bytes in the same run; and the movement step on flat ground, on a climb, among many
// obstacles, and as the 120-input replay that reconciliation runs per snapshot.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "chunk_package_builder.hpp"
#include "world/chunk_package.hpp"
#include "world/movement.hpp"
#include "world/region.hpp"
#include "world_scenes.hpp"

namespace {

using namespace ves::world;
using Clock = std::chrono::steady_clock;

// About 16.67 million ns, the divisor for frame_share: a replay averaging 1 million ns has a share
// of 0.06.
constexpr double kFrameNs = 1e9 / 60.0;
// One step covers a thirtieth of a second, so the 120-input replay stands for 4 s of movement.
constexpr float kDt = 1.0f / 30.0f;

// The centre chunk of the hill scene: rolling heights that need two bytes per sample and a
// field of 65 objects, the size of a shipped package.
const ChunkData& typical_chunk() {
  // Built on the first call and kept as a copy, so the returned reference stays valid however long
  // the region lives.
  static const ChunkData c = *ves::testing::hill_region().cell_at_offset(0, 0)->chunk;
  return c;
}

double ns_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// Each iteration opens the package through the engine, then runs the three primitives on the same
// bytes. Only the open is reported as benchmark time; the primitives appear as counters.
void BM_open_chunk_packet(benchmark::State& state) {
  const ChunkKey key = ves::testing::test_key();
  const auto package = ves::testing::build_chunk_package(typical_chunk(), key);
  const auto layout = ves::testing::layout_of(package);
  // The associated data is the magic followed by the header bytes, which start at offset 6. It has
  // to match what the package was sealed with byte for byte, or the authentication tag check
  // fails.
  std::vector<std::uint8_t> ad(kPackageMagic.begin(), kPackageMagic.end());
  ad.insert(ad.end(), package.begin() + 6, package.begin() + 6 + layout.header_len);
  // Both output buffers are allocated once, outside the loop, so the primitives' time holds no
  // allocation for them. The plaintext is shorter than the package, so the package size is enough
  // room.
  std::vector<std::uint8_t> plain(package.size());
  std::vector<std::uint8_t> body(1 << 20);

  double open_ns = 0.0;
  double primitives_ns = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto opened = open_chunk_packet(package, key);
    benchmark::DoNotOptimize(opened);
    // Read while the opened result is still alive; its destruction at the end of the iteration
    // falls in neither timed span.
    const double open = ns_since(t0);

    t0 = Clock::now();
    // The hash covers the whole package, while the decryption below starts at sealed_at.
    auto digest = ves::base::blake3(std::span<const std::uint8_t>(package));
    benchmark::DoNotOptimize(digest);
    unsigned long long plain_len = 0;
    const int bad = crypto_aead_xchacha20poly1305_ietf_decrypt(
        plain.data(), &plain_len, nullptr, package.data() + layout.sealed_at,
        package.size() - layout.sealed_at, ad.data(), ad.size(),
        package.data() + layout.nonce_at, key.data());
    // The compressed block starts after the first 4 plaintext bytes, so both the source pointer
    // and the length move by 4. The call returns the decompressed byte count, or a negative value
    // on malformed input.
    const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(plain.data() + 4),
                                             reinterpret_cast<char*>(body.data()),
                                             static_cast<int>(plain_len) - 4,
                                             static_cast<int>(body.size()));
    benchmark::DoNotOptimize(produced);
    const double primitives = ns_since(t0);
    // Checked after both clock readings. A run marked with an error is also left out of the
    // closing summary by the reporter.
    if (bad != 0 || produced <= 0 || !opened) state.SkipWithError("package did not open");

    // The library expects seconds, hence the conversion from nanoseconds.
    state.SetIterationTime(open * 1e-9);
    open_ns += open;
    primitives_ns += primitives;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["package_bytes"] = static_cast<double>(package.size());
  state.counters["primitives_ns"] = primitives_ns / n;
  // A ratio of totals, not a mean of per-iteration ratios, so slower iterations weigh more.
  state.counters["ratio"] = open_ns / primitives_ns;
}
// Manual time makes the library report the values given to SetIterationTime; wall time would also
// include the primitives.
BENCHMARK(BM_open_chunk_packet)->UseManualTime();

// Holds its region by value, so a scene built as a call argument keeps the region alive until
// run_step returns.
struct StepScene {
  Region region;
  MoveState start;
  MoveInput input;
};

void run_step(benchmark::State& state, const StepScene& scene) {
  const auto movement = ves::testing::shipped_movement();
  const MoveContext ctx =
      MoveContext::create(scene.region, movement, ves::content::Modifiers{}, 4.0f, false);
  // Each pass restarts from scene.start instead of feeding the result back, so the same step is
  // measured however many iterations run.
  for (auto _ : state) {
    MoveState s = step_movement(scene.start, scene.input, ctx, kDt);
    benchmark::DoNotOptimize(s);
  }
}

void BM_step_flat(benchmark::State& state) {
  run_step(state, {build_hub_region(), {10.0f, 3.0f, 10.0f}, {127, 40, BUTTON_SPRINT}});
}
BENCHMARK(BM_step_flat);

void BM_step_slope_climb(benchmark::State& state) {
  auto region = *Region::create(0, 0, 1);
  auto c = std::make_shared<ChunkData>();
  c->heights.resize(kHeightCount);
  // 16 raw units per metre: a slope of 0.8, too steep to walk, climbable.
  for (std::size_t z = 0; z < kHeightSide; ++z)
    for (std::size_t x = 0; x < kHeightSide; ++x)
      c->heights[z * kHeightSide + x] = static_cast<std::uint16_t>(2100 + 16 * x);
  region.insert(c, false);
  // The walk probe fails on the slope and the climb probe succeeds.
  run_step(state, {std::move(region), {20.0f, 0.0f, 20.0f}, {127, 0, BUTTON_CLIMB}});
}
BENCHMARK(BM_step_slope_climb);

void BM_step_among_obstacles(benchmark::State& state) {
  // Inside the 8 x 8 obstacle field, beside an overlapping pair.
  run_step(state, {ves::testing::hill_region(), {8.3f, 0.0f, 3.9f}, {90, 90, 0}});
}
BENCHMARK(BM_step_among_obstacles);

void BM_replay_120_inputs(benchmark::State& state) {
  const Region region = ves::testing::hill_region();
  const auto movement = ves::testing::shipped_movement();
  const MoveContext ctx =
      MoveContext::create(region, movement, ves::content::Modifiers{}, 4.0f, false);
  const auto inputs = ves::testing::scripted_inputs(120);
  double total_ns = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    MoveState s{6.2f, 0.0f, 1.1f};
    // Each step starts from the previous result, so the 120 steps form one dependent chain; the
    // state is reset for the next replay.
    for (const MoveInput& in : inputs) s = step_movement(s, in, ctx, kDt);
    benchmark::DoNotOptimize(s);
    total_ns += ns_since(t0);
  }
  // Share of one 60 Hz frame that one replay takes.
  state.counters["frame_share"] = total_ns / static_cast<double>(state.iterations()) / kFrameNs;
}
BENCHMARK(BM_replay_120_inputs);

// Prints the usual table, then keeps the figures main needs for its closing lines. Runs are
// recognised by their counter names, not their benchmark names, and a later match overwrites an
// earlier one.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // Skips aggregates such as mean and median, which appear when repetitions are requested, as
      // well as failed runs.
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const auto ratio = r.counters.find("ratio");
      const auto prim = r.counters.find("primitives_ns");
      if (ratio != r.counters.end() && prim != r.counters.end()) {
        // The adjusted time is per iteration in the benchmark's time unit. The summary prints it
        // as ns, which holds while the benchmarks keep the default unit.
        open_line = {r.GetAdjustedRealTime(), prim->second.value, ratio->second.value};
        have_open = true;
      }
      const auto share = r.counters.find("frame_share");
      if (share != r.counters.end()) {
        replay_ns = r.GetAdjustedRealTime();
        replay_share = share->second.value;
      }
    }
  }
  double replay_ns = 0.0;
  // Negative means no replay was reported; a measured share cannot be below zero.
  double replay_share = -1.0;
  struct {
    double open_ns, primitives_ns, ratio;
  } open_line{};
  bool have_open = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Must precede any libsodium use. It returns 1 when already initialised, so only negative values
  // count as failure.
  if (sodium_init() < 0) return 1;
  // Removes the flags it recognises from argv, so the next check sees just the leftovers.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A benchmark filter can leave either measurement out, so each summary line is printed only if
  // its figures arrived.
  if (reporter.have_open) {
    std::printf("\nopen_chunk_packet %.0f ns, BLAKE3 + AEAD + LZ4 alone %.0f ns: ratio %.3f "
                "(target <= 1.30)\n",
                reporter.open_line.open_ns, reporter.open_line.primitives_ns,
                reporter.open_line.ratio);
  }
  if (reporter.replay_share >= 0.0) {
    std::printf("replay of 120 inputs %.0f ns: %.2f%% of a 60 Hz frame\n", reporter.replay_ns,
                100.0 * reporter.replay_share);
  }
  return 0;
}
