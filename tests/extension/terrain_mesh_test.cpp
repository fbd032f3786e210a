// The terrain mesh of a chunk: sizes per level of detail, grid and skirt geometry, normals,
// palette colours, the refusals, and the engine mesh made from it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "array_mesh.hpp"
#include "engine.hpp"
#include "extension/entry.hpp"
#include "extension/terrain_mesh.hpp"
#include "harness.hpp"

namespace ves::testing {
namespace {

namespace e = ves::host;
using ::testing::IsEmpty;
using ves::ext::MeshColour;
using ves::ext::MeshVec2;
using ves::ext::MeshVec3;
using ves::ext::TerrainMeshArrays;

// One raw step is 0.05 m, so 20 steps make a metre: raw 2120 is 6.0 m, raw 4000 is 100 m and raw 0
// is -100 m.
constexpr uint16_t kRawZero = 2000;  // 0.0 m

// A chunk whose raw height at (x, z) is raw(x, z).
world::ChunkData chunk_of(const std::function<uint16_t(uint32_t, uint32_t)>& raw,
                          std::string biome = "ash") {
  world::ChunkData c;
  c.biome = std::move(biome);
  // 65 by 65 samples, 4225 in all, stored row by row along x. The last index written is 64 * 65 +
  // 64 = 4224. A chunk spans 64 m and has samples on both borders, hence 65 and not 64 per side.
  c.heights.resize(world::kHeightCount);
  for (uint32_t z = 0; z < 65; ++z)
    for (uint32_t x = 0; x < 65; ++x) c.heights[z * 65 + x] = raw(x, z);
  return c;
}

world::ChunkData flat(uint16_t raw, std::string biome = "ash") {
  return chunk_of([raw](uint32_t, uint32_t) { return raw; }, std::move(biome));
}

// The content knows the one biome "ash"; a chunk with any other biome name takes the path for an
// unknown biome.
content::Content content_with(std::vector<std::string> palette, float base, float amp) {
  content::Content c;
  content::BiomeDef b;
  b.palette = std::move(palette);
  b.base_height_m = base;
  b.height_amp_m = amp;
  c.biomes.emplace("ash", b);
  return c;
}

// Static, because build uses the returned reference as a default argument and the content has to
// outlive the call.
const content::Content& ash_content() {
  static const content::Content c = content_with({"#5b6b6e", "#7d8b84", "#b6b39a"}, 6.0f, 10.0f);
  return c;
}

// Divides in float, since the results are mostly compared with exact equality and a detour through
// double could differ in the last bit.
MeshColour rgb255(int r, int g, int b) {
  return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f};
}

// Returns a value, so it cannot use ASSERT; after a refusal it records the failure and returns
// empty arrays.
TerrainMeshArrays build(const world::ChunkData& chunk, uint32_t lod,
                        const content::Content& content = ash_content(), float off_x = 0.0f,
                        float off_z = 0.0f) {
  auto arrays = ext::build_chunk_mesh_arrays(chunk, off_x, off_z, lod, content);
  EXPECT_TRUE(arrays.has_value());
  return arrays ? *arrays : TerrainMeshArrays{};
}

// n cells need n + 1 vertices per row, so at n = 16 the vertex at row 1, column 0 has index 17.
size_t grid_index(uint32_t n, uint32_t r, uint32_t c) { return size_t{r} * (n + 1) + c; }

bool same_arrays(const TerrainMeshArrays& a, const TerrainMeshArrays& b) {
  return a.positions == b.positions && a.normals == b.normals && a.uvs == b.uvs &&
         a.colours == b.colours && a.indices == b.indices;
}

// n is the number of cells per side. Vertices are the grid plus four skirts, (n + 1)² + 4(n + 1):
// for n = 64, 4225 + 260 = 4485. Indices are six per cell plus twelve per skirt segment, 6n² +
// 48n: 24576 + 3072 = 27648.
struct LodCase final {
  uint32_t lod;
  uint32_t n;
  size_t vertices;
  size_t indices;
};
// Levels above 2 are treated as level 2, up to the largest value the type can hold.
const LodCase kLods[] = {
    {0, 64, 4485, 27648},
    {1, 32, 1221, 7680},
    {2, 16, 357, 2304},
    {7, 16, 357, 2304},
    {std::numeric_limits<uint32_t>::max(), 16, 357, 2304},
};

TEST(TerrainMesh, SizesPerLevelOfDetail) {
  // The two directions rise at different rates, so the meshes of different levels cannot come out
  // equal by accident.
  const auto chunk = chunk_of([](uint32_t x, uint32_t z) { return uint16_t(2000 + x * 3 + z); });
  for (const auto& c : kLods) {
    SCOPED_TRACE(c.lod);
    const auto m = build(chunk, c.lod);
    EXPECT_EQ(m.positions.size(), c.vertices);
    EXPECT_EQ(m.normals.size(), c.vertices);
    EXPECT_EQ(m.uvs.size(), c.vertices);
    EXPECT_EQ(m.colours.size(), c.vertices);
    EXPECT_EQ(m.indices.size(), c.indices);
    // The indices are signed, so both ends of the range are checked.
    for (int32_t i : m.indices) {
      ASSERT_GE(i, 0);
      ASSERT_LT(size_t(i), c.vertices);
    }
  }
  EXPECT_TRUE(same_arrays(build(chunk, 7), build(chunk, 2)));
  // The counterpart of the comparison above: it shows that same_arrays does tell two levels apart.
  EXPECT_FALSE(same_arrays(build(chunk, 1), build(chunk, 2)));
}

TEST(TerrainMesh, GridSamplesEveryStepRowByRowWithTheOffset) {
  // Height in whole metres: column x, row z gives x + 2z metres (raw steps of 20 are exact).
  const auto chunk = chunk_of([](uint32_t x, uint32_t z) { return uint16_t(kRawZero + 20 * (x + 2 * z)); });
  const float off_x = -640.0f, off_z = 256.0f;
  for (const auto& c : kLods) {
    SCOPED_TRACE(c.lod);
    const auto m = build(chunk, c.lod, ash_content(), off_x, off_z);
    // Metres between neighbouring vertices: 1, 2 or 4.
    const uint32_t s = 64 / c.n;
    for (uint32_t r : {0u, 1u, c.n / 2, c.n}) {
      for (uint32_t col : {0u, 1u, c.n - 1, c.n}) {
        const float x = float(col * s), z = float(r * s);
        const auto& p = m.positions[grid_index(c.n, r, col)];
        // For n = 16, row 1 and column 1 lie at x = 4, z = 4, so the height is 4 + 2 * 4 = 12 m
        // and the vertex is (-636, 12, 260). The offset moves x and z and leaves the height alone.
        EXPECT_EQ(p, (MeshVec3{x + off_x, x + 2.0f * z, z + off_z})) << r << "," << col;
      }
    }
    // The first cell, then the last one.
    const int32_t n = int32_t(c.n);
    // A cell is split along the diagonal from its top right to its bottom left vertex, and both
    // triangles turn the same way.
    EXPECT_THAT(std::vector<int32_t>(m.indices.begin(), m.indices.begin() + 6),
                ::testing::ElementsAre(0, 1, n + 1, 1, n + 2, n + 1));
    // The first vertex of the last cell. For n = 16 it is 15 * 17 + 15 = 270, its indices start at
    // 1530, and the cell ends at vertex 288, the last one of the grid.
    const int32_t a = (n - 1) * (n + 1) + (n - 1);
    const size_t last = 6 * size_t(n) * n - 6;
    EXPECT_THAT(std::vector<int32_t>(m.indices.begin() + last, m.indices.begin() + last + 6),
                ::testing::ElementsAre(a, a + 1, a + n + 1, a + 1, a + n + 2, a + n + 1));
  }
}

TEST(TerrainMesh, SkirtsHangBelowTheFourEdgesInWalkOrder) {
  // The height differs along all four edges, so a walk taken along the wrong edge or in the wrong
  // direction gives other values.
  const auto chunk = chunk_of([](uint32_t x, uint32_t z) { return uint16_t(kRawZero + 7 * x + 3 * z * z); });
  const float off_x = 64.0f, off_z = -128.0f;
  for (const auto& c : kLods) {
    SCOPED_TRACE(c.lod);
    const auto m = build(chunk, c.lod, ash_content(), off_x, off_z);
    const uint32_t n = c.n, s = 64 / n;
    // The skirt vertices come after the grid, one block of n + 1 for each walk. A corner belongs
    // to two walks and is therefore stored twice.
    const size_t grid = size_t(n + 1) * (n + 1);
    // Where the k-th point of each walk lies, in chunk-local metres.
    const std::function<std::pair<uint32_t, uint32_t>(uint32_t)> walks[4] = {
        [&](uint32_t k) { return std::pair{k * s, 0u}; },
        [&](uint32_t k) { return std::pair{64u, k * s}; },
        [&](uint32_t k) { return std::pair{64u - k * s, 64u}; },
        [&](uint32_t k) { return std::pair{0u, 64u - k * s}; },
    };
    for (size_t w = 0; w < 4; ++w) {
      SCOPED_TRACE(w);
      // For n = 16 the four blocks start at 289, 306, 323 and 340.
      const size_t base = grid + w * (n + 1);
      for (uint32_t k = 0; k <= n; ++k) {
        const auto [x, z] = walks[w](k);
        // Leads from the metres back to the grid vertex above. The division is exact because the
        // walks move in multiples of s.
        const size_t top = grid_index(n, z / s, x / s);
        const auto& skirt = m.positions[base + k];
        EXPECT_EQ(skirt.x, float(x) + off_x);
        EXPECT_EQ(skirt.z, float(z) + off_z);
        // The skirt hangs 2 m down. Normal, texture coordinate and colour are those of the edge
        // vertex, so its shading continues that of the ground.
        EXPECT_EQ(skirt.y, m.positions[top].y - 2.0f);
        EXPECT_EQ(m.normals[base + k], m.normals[top]);
        EXPECT_EQ(m.uvs[base + k], m.uvs[top]);
        EXPECT_EQ(m.colours[base + k], m.colours[top]);
      }
    }
    // The first segment of the first walk, in both windings.
    const int32_t s0 = int32_t(grid);
    // The skirt indices start right after the 6n² grid indices. Each segment takes twelve: two
    // triangles, then the same two turned round, so that the skirt can be seen from both sides.
    const size_t first = 6 * size_t(n) * n;
    EXPECT_THAT(std::vector<int32_t>(m.indices.begin() + first, m.indices.begin() + first + 12),
                ::testing::ElementsAre(0, s0, 1, 1, s0, s0 + 1, 0, 1, s0, 1, s0 + 1, s0));
    // The last segment of the last walk joins row 1's first vertex to the corner at (0, 0).
    const int32_t t0 = int32_t(grid_index(n, 1, 0));
    // For n = 16 this is 289 + 51 + 15 = 355, so b4 + 1 is 356, the last vertex of the mesh.
    const int32_t b4 = int32_t(grid + 3 * (n + 1)) + int32_t(n) - 1;
    EXPECT_THAT(std::vector<int32_t>(m.indices.end() - 12, m.indices.end()),
                ::testing::ElementsAre(t0, b4, 0, 0, b4, b4 + 1, t0, 0, b4, 0, b4 + 1, b4));
  }
}

TEST(TerrainMesh, FlatGroundHasUpNormalsAndNoSlopeShading) {
  const auto chunk = flat(2120);  // 6.0 m, the biome's base: the middle palette colour
  for (const auto& c : kLods) {
    SCOPED_TRACE(c.lod);
    const auto m = build(chunk, c.lod);
    // Runs over all vertices, skirts included, since these take over the normal and colour of the
    // edge.
    for (size_t i = 0; i < m.normals.size(); ++i) {
      ASSERT_EQ(m.normals[i], (MeshVec3{0.0f, 1.0f, 0.0f})) << i;
      ASSERT_EQ(m.colours[i], rgb255(125, 139, 132)) << i;
    }
  }
}

// Normal of a slope with gradient terms gx, gz, as the engine expects it (unit length, up).
MeshVec3 slope_normal(float gx, float gz) {
  // The vector before scaling is (gx, 1, gz). Ground that rises towards +x has a negative gx, so
  // the normal leans away from the rise.
  const float len = std::sqrt(gx * gx + 1.0f + gz * gz);
  return {gx / len, 1.0f / len, gz / len};
}

TEST(TerrainMesh, NormalsComeFromTheNeighbouringSamplesAtEveryLevel) {
  // Rising 1 m per metre towards +x: the gradient term is -1 inside and -0.5 at the borders,
  // where only one neighbour exists.
  const auto ramp = chunk_of([](uint32_t x, uint32_t) { return uint16_t(kRawZero + 20 * x); });
  // Lengths of the unscaled normals: inside, sqrt(1 + 1); at a border, sqrt(0.25 + 1), because the
  // vertex's own height stands in for the missing neighbour while the factor stays 0.5.
  const float r2 = std::sqrt(2.0f), r125 = std::sqrt(1.25f);
  for (const auto& c : kLods) {
    SCOPED_TRACE(c.lod);
    const auto m = build(ramp, c.lod);
    EXPECT_EQ(m.normals[grid_index(c.n, 0, 0)], (MeshVec3{-0.5f / r125, 1.0f / r125, 0.0f}));
    EXPECT_EQ(m.normals[grid_index(c.n, c.n / 2, 1)], (MeshVec3{-1.0f / r2, 1.0f / r2, 0.0f}));
    EXPECT_EQ(m.normals[grid_index(c.n, c.n, c.n)], (MeshVec3{-0.5f / r125, 1.0f / r125, 0.0f}));
  }

  // Only column 5 and row 5 raised by 1 m: at lod 2 the vertex at x = 4 sees samples 3 and 5,
  // and the one at x = 8 sees 7 and 9, so only the first leans.
  const auto ridge = chunk_of([](uint32_t x, uint32_t z) {
    return uint16_t(kRawZero + (x == 5 ? 20 : 0) + (z == 5 ? 20 : 0));
  });
  const auto m2 = build(ridge, 2);
  // At lod 2 the neighbouring mesh vertices lie at x = 0 and x = 8, both at the lower height.
  // Taken from those, the normal would point straight up; it leans because the chunk's own samples
  // beside x = 4 are used.
  EXPECT_EQ(m2.normals[grid_index(16, 0, 1)], slope_normal(-0.5f, 0.0f));
  EXPECT_EQ(m2.normals[grid_index(16, 0, 2)], (MeshVec3{0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(m2.normals[grid_index(16, 1, 0)], slope_normal(0.0f, -0.5f));
  // Both gradients at once: the vertex at (4, 4) has the raised column and the raised row beside
  // it.
  EXPECT_EQ(m2.normals[grid_index(16, 1, 1)], slope_normal(-0.5f, -0.5f));

  // The east border: only column 64 raised, so gx = (h(64) - h(63)) * -0.5.
  const auto east = chunk_of([](uint32_t x, uint32_t) { return uint16_t(kRawZero + (x == 64 ? 40 : 0)); });
  for (const auto& c : kLods) {
    SCOPED_TRACE(c.lod);
    // 40 raw steps are 2 m, and half of that gives -1. Sample 63 is the neighbour at every level,
    // even where the mesh has no vertex on it.
    EXPECT_EQ(build(east, c.lod).normals[grid_index(c.n, 3, c.n)], slope_normal(-1.0f, 0.0f));
  }
}

// A linear blend, with u = 0 giving from and u = 1 giving to. Alpha is not blended but stays at 1.
MeshColour towards(MeshColour from, MeshColour to, float u) {
  return {from.r + (to.r - from.r) * u, from.g + (to.g - from.g) * u,
          from.b + (to.b - from.b) * u, 1.0f};
}

TEST(TerrainMesh, ColoursFollowTheHeightBandsOfThePalette) {
  // The three colours of the ash palette in decimal, from the lowest band to the highest.
  const MeshColour p0 = rgb255(91, 107, 110), p1 = rgb255(125, 139, 132),
                   p2 = rgb255(182, 179, 154);
  // The colour that low ground is drawn towards, with a weight of 0.7.
  const MeshColour tint{0.12f, 0.15f, 0.16f, 1.0f};
  struct Case final {
    const char* what;
    uint16_t raw;
    float base;
    float amp;
    MeshColour colour;
  };
  // The band position is the height above the base divided by the amplitude. Raw 2170 is 8.5 m,
  // and 2.5 / 10 = 0.25 lies a quarter of the way from p1 to p2. Raw 1920 is -4 m, which gives -1:
  // the first colour, then tinted as low ground. Raw 2130 is 0.5 m above the base; an amplitude of
  // 0.5 used as it stands would give p2, but counted as 1 it gives the halfway colour.
  const Case cases[] = {
      {"at the base", 2120, 6.0f, 10.0f, p1},
      {"a full range above", 2320, 6.0f, 10.0f, p2},
      {"far above", 4000, 6.0f, 10.0f, p2},
      {"a quarter range above", 2170, 6.0f, 10.0f, towards(p1, p2, 0.25f)},
      {"a full range below, on low ground", 1920, 6.0f, 10.0f, towards(p0, tint, 0.7f)},
      {"a full range below, high up", 4000, 120.0f, 10.0f, p0},
      {"amplitude 0.5 counts as 1", 2130, 6.0f, 0.5f, towards(p1, p2, 0.5f)},
      {"amplitude NaN counts as 1", 2130, 6.0f, std::nanf(""), towards(p1, p2, 0.5f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto content = content_with({"#5b6b6e", "#7d8b84", "#b6b39a"}, c.base, c.amp);
    const auto m = build(flat(c.raw), 2, content);
    EXPECT_EQ(m.colours[grid_index(16, 8, 8)], c.colour);
  }
}

TEST(TerrainMesh, LowGroundStartsBelowAThirdOfAMetre) {
  // No raw height lands on 0.3 m itself: raw 2006 is 0.3000031 m, raw 2005 0.25 m.
  const auto content = content_with({"#000000", "#000000", "#000000"}, 0.0f, 10.0f);
  EXPECT_EQ(build(flat(2006), 0, content).colours[0], (MeshColour{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(build(flat(2005), 0, content).colours[0],
            towards({0.0f, 0.0f, 0.0f, 1.0f}, {0.12f, 0.15f, 0.16f, 1.0f}, 0.7f));
}

TEST(TerrainMesh, SteepGroundFadesTowardsTheFirstColour) {
  // Rising 1 m per metre, 6.0 m at x = 32: the middle colour there, shaded at the cap of 0.7
  // (1 - 1/sqrt 2, times 4, is above it). A gentle slope shades by its own amount.
  const auto steep = chunk_of([](uint32_t x, uint32_t) { return uint16_t(2120 + 20 * int(x) - 640); });
  const MeshColour p0 = rgb255(91, 107, 110), p1 = rgb255(125, 139, 132);
  EXPECT_EQ(build(steep, 0).colours[grid_index(64, 10, 32)], towards(p1, p0, 0.7f));

  const auto gentle = chunk_of([](uint32_t x, uint32_t) { return uint16_t(2120 + 2 * int(x) - 64); });
  const auto m = build(gentle, 0);
  // Read from the mesh instead of worked out anew, so the expected shade uses the same rounded
  // value and can be compared exactly. The slope is 0.1, so ny is about 0.995 and the shade about
  // 0.02.
  const float ny = m.normals[grid_index(64, 10, 32)].y;
  // Flat ground would have a shade of 0, and the comparison below would then say nothing about
  // slopes.
  ASSERT_LT(ny, 1.0f);
  EXPECT_EQ(m.colours[grid_index(64, 10, 32)], towards(p1, p0, (1.0f - ny) * 4.0f));
}

TEST(TerrainMesh, AnUnknownBiomeIsGrey) {
  // The grey 0.35 at 0 m is low ground and is tinted: 0.35 + (0.12 - 0.35) * 0.7 = 0.189 for red,
  // and likewise 0.210 and 0.217.
  const auto m = build(flat(kRawZero, "no such biome"), 1);
  for (const auto& colour : m.colours) {
    ASSERT_FLOAT_EQ(colour.r, 0.189f);
    ASSERT_FLOAT_EQ(colour.g, 0.210f);
    ASSERT_FLOAT_EQ(colour.b, 0.217f);
    ASSERT_EQ(colour.a, 1.0f);
  }
  // At 5 m, above low ground, the grey stays as it is.
  EXPECT_EQ(build(flat(2100, "Ash"), 2).colours[0], (MeshColour{0.35f, 0.35f, 0.35f, 1.0f}));
}

TEST(TerrainMesh, TextureCoordinatesRunOnAcrossChunkBorders) {
  const auto west = build(flat(2100), 0, ash_content(), -64.0f, 128.0f);
  const auto east = build(flat(2100), 0, ash_content(), 0.0f, 128.0f);
  // Eight metres make one unit, measured from the offset position: -64 / 8 = -8 and 128 / 8 = 16.
  // The far corner lies at (0, 192) and gives (0, 24).
  EXPECT_EQ(west.uvs[grid_index(64, 0, 0)], (MeshVec2{-8.0f, 16.0f}));
  EXPECT_EQ(west.uvs[grid_index(64, 64, 64)], (MeshVec2{0.0f, 24.0f}));
  // The last column of the west chunk and the first of the east one lie at the same x, so a
  // texture runs across the border without a seam.
  for (uint32_t r = 0; r <= 64; ++r)
    ASSERT_EQ(west.uvs[grid_index(64, r, 64)], east.uvs[grid_index(64, r, 0)]) << r;
}

TEST(TerrainMesh, RefusesChunksAndPalettesOutsideItsPreconditions) {
  // One height too few, one too many and none at all: the count must be exactly 4225.
  world::ChunkData short_heights = flat(kRawZero);
  short_heights.heights.pop_back();
  world::ChunkData long_heights = flat(kRawZero);
  long_heights.heights.push_back(kRawZero);
  world::ChunkData no_heights = flat(kRawZero);
  no_heights.heights.clear();
  const auto two = content_with({"#000000", "#111111"}, 0.0f, 10.0f);
  const auto four = content_with({"#000000", "#111111", "#222222", "#333333"}, 0.0f, 10.0f);
  struct Case final {
    const char* what;
    const world::ChunkData* chunk;
    const content::Content* content;
  };
  const auto good = flat(kRawZero);
  const Case cases[] = {
      {"4224 heights", &short_heights, &ash_content()},
      {"4226 heights", &long_heights, &ash_content()},
      {"no heights", &no_heights, &ash_content()},
      {"two palette colours", &good, &two},
      {"four palette colours", &good, &four},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ext::build_chunk_mesh_arrays(*c.chunk, 0, 0, 0, *c.content).has_value());
  }
  // The palette only matters for the chunk's own biome.
  EXPECT_TRUE(ext::build_chunk_mesh_arrays(flat(kRawZero, "elsewhere"), 0, 0, 0, two).has_value());
  // A refused chunk makes no engine mesh at all.
  in_own_process([&] {
    host::Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    // The count is taken once before all refusals, so an object left behind by any of them shows
    // at the end.
    const size_t before = engine.live_objects();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_FALSE(ext::build_chunk_mesh(*c.chunk, 0, 0, 0, *c.content));
    }
    EXPECT_EQ(engine.live_objects(), before);
    EXPECT_TRUE(ext::build_chunk_mesh(flat(kRawZero, "elsewhere"), 0, 0, 0, two));
  });
}

TEST(PaletteColour, ReadsThreeHexPairsAndFallsBackPerPair) {
  struct Case final {
    // Where a hex escape is followed by digits, the literal is split in two, since the escape
    // would otherwise take those digits as its own.
    const char* text;
    MeshColour colour;
  };
  // All leading # signs are dropped, then the first three pairs are read and the rest is ignored.
  // A pair that is cut short or is no number becomes 128 without affecting the others: "#abc"
  // gives 171 for "ab", then 128 for the lone "c" and 128 for the missing pair. A plus before one
  // digit is accepted, so "+f" is 15, but a minus is not. A leading space stops the dropping of #,
  // which makes " #" the first pair.
  const Case cases[] = {
      {"#5b6b6e", rgb255(0x5b, 0x6b, 0x6e)},
      {"5B6B6E", rgb255(0x5b, 0x6b, 0x6e)},
      {"#abc", rgb255(171, 128, 128)},
      {"", rgb255(128, 128, 128)},
      {"#", rgb255(128, 128, 128)},
      {"##ffffff", rgb255(255, 255, 255)},
      {"###000000", rgb255(0, 0, 0)},
      {"#ff00ff80", rgb255(255, 0, 255)},
      {"+f+f+f", rgb255(15, 15, 15)},
      {"++ff00", rgb255(128, 255, 0)},
      {"-1ff00", rgb255(128, 255, 0)},
      {"f+ff00", rgb255(128, 255, 0)},
      {"zz0000", rgb255(128, 0, 0)},
      {" #ff0000", rgb255(128, 255, 0)},
      {"ff 000", rgb255(255, 128, 0)},
      {"ff00#0", rgb255(255, 0, 128)},
      // A two-byte character as a whole pair, then cut by the pairs on both sides.
      {"\xc3\xa9" "00ff", rgb255(128, 0, 255)},
      {"a\xc3\xa9" "0000", rgb255(128, 128, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ext::parse_palette_color(c.text), c.colour);
  }
}

// The engine's mesh of a chunk, read back from the engine's side.
std::shared_ptr<host::ArrayMesh> engine_mesh(const host::Engine& engine, const ves::engine::Ref& m) {
  // Gives null when the object is not an ArrayMesh, which the callers check before they use it.
  return std::dynamic_pointer_cast<host::ArrayMesh>(engine.object_shared(m.get()));
}

TEST(TerrainMesh, EngineMeshHoldsTheArraysInTheirSlots) {
  in_own_process([] {
    host::Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    const auto chunk = chunk_of([](uint32_t x, uint32_t z) { return uint16_t(2000 + 5 * x + 9 * z); });
    // The plain arrays from the same arguments serve as the expected content of the engine's mesh.
    const auto arrays = build(chunk, 1, ash_content(), 64.0f, 0.0f);
    const ves::engine::Ref built = ext::build_chunk_mesh(chunk, 64.0f, 0.0f, 1, ash_content());
    ASSERT_TRUE(built);
    const auto mesh = engine_mesh(engine, built);
    ASSERT_NE(mesh, nullptr);
    // Made by the engine, post-initialised once, and held by this one reference.
    const host::ObjectRecord* record = engine.object(built.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->base_class, "ArrayMesh");
    EXPECT_THAT(record->notifications, ::testing::ElementsAre(e::notification_postinitialize));
    EXPECT_EQ(record->references, 1);
    ASSERT_EQ(mesh->get_surface_count(), 1);
    EXPECT_EQ(mesh->surface_get_primitive_type(0), host::PrimitiveType::triangles);
    const e::Array slots = mesh->surface_get_arrays(0);
    // The engine's fixed surface layout: 0 positions, 1 normals, 3 colours, 4 texture coordinates,
    // 12 indices. The slots this mesh does not use must be there and be nil.
    ASSERT_EQ(slots.size(), 13u);
    for (size_t i : {2, 5, 6, 7, 8, 9, 10, 11}) EXPECT_TRUE(slots[i].is_nil()) << i;

    const auto* pos = slots[0].get_if<e::PackedVector3Array>();
    const auto* nor = slots[1].get_if<e::PackedVector3Array>();
    const auto* col = slots[3].get_if<e::PackedColorArray>();
    const auto* uv = slots[4].get_if<e::PackedVector2Array>();
    const auto* idx = slots[12].get_if<e::PackedInt32Array>();
    // get_if gives null for another type, so this checks all five slot types before anything is
    // read through the pointers.
    ASSERT_TRUE(pos && nor && col && uv && idx);
    // The sizes are asserted first because the loop below uses one index for all four vertex
    // arrays.
    ASSERT_EQ(pos->size(), arrays.positions.size());
    ASSERT_EQ(nor->size(), arrays.normals.size());
    ASSERT_EQ(col->size(), arrays.colours.size());
    ASSERT_EQ(uv->size(), arrays.uvs.size());
    EXPECT_EQ(idx->values(), arrays.indices);
    for (size_t i = 0; i < pos->size(); ++i) {
      const auto& p = arrays.positions[i];
      const auto& n = arrays.normals[i];
      const auto& c = arrays.colours[i];
      ASSERT_EQ((*pos)[i], (e::Vector3{p.x, p.y, p.z})) << i;
      ASSERT_EQ((*nor)[i], (e::Vector3{n.x, n.y, n.z})) << i;
      ASSERT_EQ((*col)[i], (e::Color{c.r, c.g, c.b, c.a})) << i;
      ASSERT_EQ((*uv)[i], (e::Vector2{arrays.uvs[i].x, arrays.uvs[i].y})) << i;
    }

    // Each call builds a mesh of its own.
    const ves::engine::Ref again_ref = ext::build_chunk_mesh(chunk, 64.0f, 0.0f, 1, ash_content());
    // Both references are alive at this point, so a differing id means a second object and not a
    // reused one.
    const auto again = engine_mesh(engine, again_ref);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, mesh);
    EXPECT_NE(again->instance_id(), mesh->instance_id());
    EXPECT_EQ(again->surface_get_arrays(0), slots);
    EXPECT_THAT(engine.engine_messages(), IsEmpty());
  });
}

// The packed arrays hold the same bytes as the plain vector, element for element.
template <class Packed, class Plain>
bool same_bytes(const Packed* packed, const std::vector<Plain>& plain) {
  // The byte count below is taken from the plain element, so the packed element must have the same
  // size.
  static_assert(sizeof(*std::declval<Packed>().data()) == sizeof(Plain));
  // Compares bytes and not values: NaN results, which never compare equal with ==, can match, and
  // 0 and -0 are told apart. The sizes are checked first, so memcmp stays inside both arrays.
  return packed != nullptr && packed->size() == plain.size() &&
         std::memcmp(packed->data(), plain.data(), plain.size() * sizeof(Plain)) == 0;
}

TEST(TerrainMesh, EngineArraysHoldThePlainBuildBitForBit) {
  // Every branch of the arithmetic: steep and flat ground, low ground, heights at both ends of
  // the raw range, a biome the content lacks, NaN and infinite palette values, large offsets.
  uint64_t seed = 0x9e3779b97f4a7c15u;
  // A xorshift generator with a fixed seed: the heights look random but are the same in every run,
  // so a failure can be repeated.
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::vector<world::ChunkData> chunks;
  // In order: the full raw range; -5 m to just under 25 m; a chequerboard of the two extremes,
  // -100 m and 3176.75 m; heights on both sides of the 0.3 m limit in an unknown biome; and flat
  // low ground.
  chunks.push_back(chunk_of([&](uint32_t, uint32_t) { return uint16_t(next()); }));
  chunks.push_back(chunk_of([&](uint32_t, uint32_t) { return uint16_t(1900 + next() % 600); }));
  chunks.push_back(chunk_of([](uint32_t x, uint32_t z) { return uint16_t((x + z) % 2 ? 0 : 65535); }));
  chunks.push_back(chunk_of([&](uint32_t, uint32_t) { return uint16_t(1995 + next() % 20); }, "elsewhere"));
  chunks.push_back(flat(2005));
  const float inf = std::numeric_limits<float>::infinity();
  const content::Content contents[] = {
      ash_content(),
      content_with({"#5b6b6e", "#7d8b84", "#b6b39a"}, std::nanf(""), 10.0f),
      content_with({"#123456", "#abcdef", "#fedcba"}, inf, 0.25f),
      content_with({"#123456", "#abcdef", "#fedcba"}, -4.0f, inf),
  };
  // At -3e7 neighbouring floats are 2 m apart, so adding the offset rounds. Both builds must round
  // alike, which requires the same operations in the same order.
  const float offsets[][2] = {{64.0f, -64.0f}, {-640.0f, 256.0f}, {1e6f, -3e7f}};
  in_own_process([&] {
    host::Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    // Four contents, five chunks, three offsets and four levels: 240 meshes, each built both ways
    // from the same arguments.
    for (size_t ci = 0; ci < std::size(contents); ++ci) {
      for (size_t k = 0; k < chunks.size(); ++k) {
        for (const auto& off : offsets) {
          for (uint32_t lod : {0u, 1u, 2u, 7u}) {
            SCOPED_TRACE(::testing::Message() << "content " << ci << ", chunk " << k << ", lod "
                                              << lod << ", offset " << off[0]);
            const auto plain = build(chunks[k], lod, contents[ci], off[0], off[1]);
            const ves::engine::Ref built =
                ext::build_chunk_mesh(chunks[k], off[0], off[1], lod, contents[ci]);
            const auto mesh = engine_mesh(engine, built);
            ASSERT_NE(mesh, nullptr);
            const e::Array slots = mesh->surface_get_arrays(0);
            ASSERT_EQ(slots.size(), 13u);
            EXPECT_TRUE(same_bytes(slots[0].get_if<e::PackedVector3Array>(), plain.positions));
            EXPECT_TRUE(same_bytes(slots[1].get_if<e::PackedVector3Array>(), plain.normals));
            EXPECT_TRUE(same_bytes(slots[3].get_if<e::PackedColorArray>(), plain.colours));
            EXPECT_TRUE(same_bytes(slots[4].get_if<e::PackedVector2Array>(), plain.uvs));
            EXPECT_TRUE(same_bytes(slots[12].get_if<e::PackedInt32Array>(), plain.indices));
          }
        }
      }
    }
    EXPECT_THAT(engine.engine_messages(), IsEmpty());
  });
}

TEST(TerrainMesh, TheLastReferenceGoneTheEngineMeshGoesToo) {
  in_own_process([] {
    host::Engine engine;
    ASSERT_TRUE(engine.enter(&ves_extension_init));
    engine.initialize(e::level_scene);
    const size_t before = engine.live_objects();
    // Kept beyond the inner block as a key for the lookup; after the reference is gone it is
    // compared by the engine and never dereferenced here.
    GDExtensionObjectPtr object = nullptr;
    {
      const ves::engine::Ref m = ext::build_chunk_mesh(flat(kRawZero), 0, 0, 2, ash_content());
      object = m.get();
      ASSERT_NE(engine.object(object), nullptr);
      // Exactly one object more: the build leaves no helper objects behind in the engine.
      EXPECT_EQ(engine.live_objects(), before + 1);
    }
    EXPECT_EQ(engine.object(object), nullptr);
    EXPECT_EQ(engine.live_objects(), before);
  });
}

}  // namespace
}  // namespace ves::testing
