// Building a chunk's terrain mesh at each level of detail: the arrays alone, and the arrays
// made into the engine's packed arrays and ArrayMesh through the strict engine. Two baselines
// are measured in the same run: a memcpy of the finished arrays' bytes (how far the building
// is from a plain copy of its output), and for the mesh, a build of the same plain arrays
// (what the engine values and the mesh add; the target is at most 1.5 times).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "running_engine.hpp"
#include "extension/terrain_mesh.hpp"

namespace {

namespace h = ves::host;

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

double per_call_ns(const std::function<void()>& f, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / calls;
}

void build_arrays(uint32_t lod) {
  auto a = ext::build_chunk_mesh_arrays(hilly_chunk(), 64.0f, -64.0f, lod, palette_content());
  benchmark::DoNotOptimize(a);
}

template <class F>
void against_copy(benchmark::State& state, F&& build, bool against_arrays = false) {
  const auto lod = static_cast<uint32_t>(state.range(0));
  const auto arrays =
      *ext::build_chunk_mesh_arrays(hilly_chunk(), 0.0f, 0.0f, lod, palette_content());
  const double baseline = copy_ns(arrays, 2000);
  const auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    build(lod);
    ++n;
  }
  const auto end = std::chrono::steady_clock::now();
  const double ns = std::chrono::duration<double, std::nano>(end - start).count() / double(n);
  state.counters["vertices"] = double(arrays.positions.size());
  state.counters["memcpy_ns"] = baseline;
  state.counters["ratio"] = ns / baseline;
  if (against_arrays) {
    const double arrays_ns = per_call_ns([&] { build_arrays(lod); }, 200);
    state.counters["arrays_ns"] = arrays_ns;
    state.counters["vs_arrays"] = ns / arrays_ns;
  }
}

void BM_TerrainArrays(benchmark::State& state) { against_copy(state, &build_arrays); }

// The whole chunk_mesh: the arrays, the engine's packed arrays and surface Array, the ArrayMesh
// and its surface (with the engine's checks), and the mesh released again.
void BM_TerrainArrayMesh(benchmark::State& state) {
  running_engine();
  against_copy(
      state,
      [](uint32_t lod) {
        auto m = ext::build_chunk_mesh(hilly_chunk(), 64.0f, -64.0f, lod, palette_content());
        benchmark::DoNotOptimize(m);
      },
      true);
}

BENCHMARK(BM_TerrainArrays)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_TerrainArrayMesh)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
