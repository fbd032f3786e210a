// Building a chunk's terrain mesh at each level of detail, on the C library's allocator as a
// game process has it (no allocator settings of the benchmark's own):
// - the plain arrays, beside a memcpy of the finished arrays' bytes (how far the building is
//   from a plain copy of its output);
// - the engine's packed arrays and surface Array, and the whole chunk_mesh (those and the
//   ArrayMesh with its surface, through the strict engine's checks, and the mesh released
//   again), each beside the plain arrays built in the same loop, call for call in turn. The
//   targets at level 0: at most 1.3 times the plain arrays, and the whole mesh at most 150 us;
// - a frame's 25 whole meshes, held until all are made, beside 25 plain builds held alike.
// Page faults per call are counted on both sides, since fresh allocations are part of a
// build's cost. The C library raises its own trim and mmap thresholds the first time it frees
// a block it mapped (as any game process has long done before it meshes); a case run alone
// before that, with a filter, sees both sides fault on every build.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "running_engine.hpp"
#include "extension/terrain_mesh.hpp"

namespace {

using ves::bench::running_engine;

namespace ext = ves::ext;

const ves::world::ChunkData& hilly_chunk() {
  static const ves::world::ChunkData chunk = [] {
    ves::world::ChunkData c;
    c.biome = "ash";
    c.heights.resize(ves::world::kHeightCount);
    for (uint32_t z = 0; z < 65; ++z)
      for (uint32_t x = 0; x < 65; ++x)
        c.heights[z * 65 + x] = static_cast<uint16_t>(2000 + (x * 37 + z * 91) % 400);
    return c;
  }();
  return chunk;
}

const ves::content::Content& palette_content() {
  static const ves::content::Content content = [] {
    ves::content::Content c;
    ves::content::BiomeDef b;
    b.palette = {"#5b6b6e", "#7d8b84", "#b6b39a"};
    b.base_height_m = 6.0f;
    b.height_amp_m = 10.0f;
    c.biomes.emplace("ash", b);
    return c;
  }();
  return content;
}

template <class T>
size_t bytes_of(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}

// memcpy of every output array, per call, in nanoseconds.
double copy_ns(const ext::TerrainMeshArrays& a, int calls) {
  std::vector<char> out(bytes_of(a.positions) + bytes_of(a.normals) + bytes_of(a.uvs) +
                        bytes_of(a.colours) + bytes_of(a.indices));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    char* p = out.data();
    std::memcpy(p, a.positions.data(), bytes_of(a.positions));
    p += bytes_of(a.positions);
    std::memcpy(p, a.normals.data(), bytes_of(a.normals));
    p += bytes_of(a.normals);
    std::memcpy(p, a.uvs.data(), bytes_of(a.uvs));
    p += bytes_of(a.uvs);
    std::memcpy(p, a.colours.data(), bytes_of(a.colours));
    p += bytes_of(a.colours);
    std::memcpy(p, a.indices.data(), bytes_of(a.indices));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / calls;
}

void build_arrays(uint32_t lod) {
  auto a = ext::build_chunk_mesh_arrays(hilly_chunk(), 64.0f, -64.0f, lod, palette_content());
  benchmark::DoNotOptimize(a);
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Time and page faults of one side of a comparison.
struct Side final {
  double ns = 0.0;
  long faults = 0;

  template <class F>
  void run(F&& f) {
    const long faults_before = minor_faults();
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto end = std::chrono::steady_clock::now();
    faults += minor_faults() - faults_before;
    ns += std::chrono::duration<double, std::nano>(end - start).count();
  }
};

void BM_TerrainArrays(benchmark::State& state) {
  const auto lod = static_cast<uint32_t>(state.range(0));
  const auto arrays =
      *ext::build_chunk_mesh_arrays(hilly_chunk(), 0.0f, 0.0f, lod, palette_content());
  const double baseline = copy_ns(arrays, 2000);
  Side built;
  for (auto _ : state) {
    const double before = built.ns;
    built.run([&] { build_arrays(lod); });
    state.SetIterationTime((built.ns - before) * 1e-9);
  }
  const auto n = double(state.iterations());
  state.counters["vertices"] = double(arrays.positions.size());
  state.counters["memcpy_ns"] = baseline;
  state.counters["ratio"] = built.ns / n / baseline;
  state.counters["faults"] = double(built.faults) / n;
}

// `engine` and `plain` in turn, each timed alone; the reported time is the engine side's.
template <class Engine, class Plain>
void against_plain(benchmark::State& state, Engine&& engine, Plain&& plain_build) {
  running_engine();
  const auto lod = static_cast<uint32_t>(state.range(0));
  Side measured, plain;
  for (auto _ : state) {
    const double before = measured.ns;
    measured.run([&] { engine(lod); });
    plain.run([&] { plain_build(lod); });
    state.SetIterationTime((measured.ns - before) * 1e-9);
  }
  const auto n = double(state.iterations());
  state.counters["plain_ns"] = plain.ns / n;
  state.counters["vs_plain"] = measured.ns / plain.ns;
  state.counters["faults"] = double(measured.faults) / n;
  state.counters["plain_faults"] = double(plain.faults) / n;
}

// The engine's packed arrays in the surface Array, as chunk_mesh hands them to the mesh.
void BM_TerrainEngineArrays(benchmark::State& state) {
  against_plain(state, [](uint32_t lod) {
    auto s = ext::build_chunk_surface(hilly_chunk(), 64.0f, -64.0f, lod, palette_content());
    benchmark::DoNotOptimize(s);
  }, &build_arrays);
}

// The whole chunk_mesh.
void BM_TerrainArrayMesh(benchmark::State& state) {
  against_plain(state, [](uint32_t lod) {
    auto m = ext::build_chunk_mesh(hilly_chunk(), 64.0f, -64.0f, lod, palette_content());
    benchmark::DoNotOptimize(m);
  }, &build_arrays);
}

BENCHMARK(BM_TerrainArrays)->Arg(0)->Arg(1)->Arg(2)->UseManualTime();
BENCHMARK(BM_TerrainEngineArrays)->Arg(0)->Arg(1)->Arg(2)->UseManualTime();
BENCHMARK(BM_TerrainArrayMesh)->Arg(0)->Arg(1)->Arg(2)->UseManualTime();

// A frame in which all 25 chunks of a region become ready: 25 whole meshes made and held (as a
// game holds them), then released, beside 25 plain builds held alike.
void BM_TerrainFrameOf25(benchmark::State& state) {
  constexpr int kChunks = 25;
  against_plain(
      state,
      [](uint32_t lod) {
        std::vector<ves::engine::Ref> held;
        for (int i = 0; i < kChunks; ++i)
          held.push_back(
              ext::build_chunk_mesh(hilly_chunk(), 64.0f, -64.0f, lod, palette_content()));
      },
      [](uint32_t lod) {
        std::vector<ext::TerrainMeshArrays> held;
        for (int i = 0; i < kChunks; ++i)
          held.push_back(
              *ext::build_chunk_mesh_arrays(hilly_chunk(), 64.0f, -64.0f, lod, palette_content()));
      });
}
BENCHMARK(BM_TerrainFrameOf25)->Arg(0)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
