/*
 * Checks the region, a square grid of chunk cells around a centre chunk, along with its offset and
 * distance arithmetic and the height sampling. Tests fill a region with ramp-shaped chunks and
 * compare height_at with what the expected chunk samples itself, so a wrong cell or local
 * coordinate shows up as a wrong height. Positions count from the minimum corner of the centre
 * chunk, 64 to a chunk, so radius 1 covers -64 up to but not including 128 on both axes.
 */
#include "world/region.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "world/heightmap.hpp"

namespace {

using namespace ves::world;

constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// A chunk whose raw height at sample (x, z) is base + 3x + 5z, so every sample is distinct.
SharedChunk ramp_chunk(std::int32_t cx, std::int32_t cz, std::uint16_t base,
                       std::uint8_t flags = 0) {
  auto c = std::make_shared<ChunkData>();
  c->header.cx = cx;
  c->header.cz = cz;
  c->flags = flags;
  c->fog = 0.5f;
  c->moth = 0.25f;
  c->heights.resize(kHeightCount);
  // Samples are stored row by row along x. The ramp rises 3 * 64 + 5 * 64 = 512 above base at the
  // far corner, so base must leave that much room in 16 bits.
  for (std::size_t z = 0; z < kHeightSide; ++z)
    for (std::size_t x = 0; x < kHeightSide; ++x)
      c->heights[z * kHeightSide + x] = static_cast<std::uint16_t>(base + 3 * x + 5 * z);
  return c;
}

float raw_m(const ChunkData& c, std::size_t x, std::size_t z) {
  return Heightmap::metres(c.heights[z * kHeightSide + x]);
}

// The offset is floor(v / 64), not truncation: -0.0001 belongs to chunk -1, where a plain cast
// would give 0. Values too large for 32 bits stick at the limits and NaN gives 0, since converting
// either directly to an integer is undefined.
TEST(ChunkOffset, FloorsThenSaturates) {
  struct Case {
    float v;
    std::int32_t offset;
  };
  const Case cases[] = {
      {0.0f, 0},       {-0.0f, 0},          {63.999f, 0},     {64.0f, 1},
      {-0.0001f, -1},  {-64.0f, -1},        {-64.001f, -2},   {NAN, 0},
      {1e12f, kIntMax}, {-1e12f, kIntMin},  {INFINITY, kIntMax}, {-INFINITY, kIntMin},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_offset(c.v), c.offset) << c.v;
}

// The distance is the larger of |dx| and |dz|: (-10, 4) to (10, 4) gives max(20, 0) = 20. Because
// of the wrapping, a small result alone does not prove that two chunks are near each other.
TEST(ChebyshevDistance, WrapsLikeThirtyTwoBitArithmetic) {
  struct Case {
    std::int32_t ax, az, bx, bz, d;
  };
  const Case cases[] = {
      {0, 0, -3, 2, 3},
      {5, 5, 5, 5, 0},
      {-10, 4, 10, 4, 20},
      {0, 0, kIntMin, 0, 0},        // |INT32_MIN| wraps to itself, below the other axis' 0
      {0, 0, kIntMin, kIntMin, kIntMin},
      {kIntMax, 0, kIntMin, 0, 1},  // the difference wraps to -1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chebyshev_distance(c.ax, c.az, c.bx, c.bz), c.d)
        << c.ax << "," << c.az << " " << c.bx << "," << c.bz;
  }
}

TEST(Heightmap, SamplesBilinearlyAndClampsToTheChunk) {
  const auto chunk = ramp_chunk(0, 0, 2000);
  const ChunkData& c = *chunk;
  struct Case {
    const char* name;
    float lx, lz;
    float expected;
  };
  // With base 2000 these are raw 2189 and 2192, or 9.45 m and 9.6 m, so the 63.999 case expects
  // about 9.59985 m.
  const float h63 = raw_m(c, 63, 0);
  const float h64 = raw_m(c, 64, 0);
  const Case cases[] = {
      {"minimum corner", 0.0f, 0.0f, raw_m(c, 0, 0)},
      {"a sample point", 7.0f, 9.0f, raw_m(c, 7, 9)},
      {"far corner reaches the last column and row", 64.0f, 64.0f, raw_m(c, 64, 64)},
      {"beyond the chunk clamps to its edge", 80.0f, -5.0f, raw_m(c, 64, 0)},
      {"63.999 lies between samples 63 and 64", 63.999f, 0.0f, h63 + 0.999f * (h64 - h63)},
  };
  // Comparing bits demands equality to the last unit and tells -0.0 from 0.0.
  for (const auto& t : cases) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(c.sample(t.lx, t.lz)),
              std::bit_cast<std::uint32_t>(t.expected))
        << t.name;
  }
  EXPECT_TRUE(std::isnan(c.sample(NAN, 3.0f)));
  EXPECT_TRUE(std::isnan(c.sample(3.0f, NAN)));
}

// Corner (64, 64) needs index 64 * 65 + 64 = 4224, far past ten entries, and the answer is NaN
// instead of a read outside the list.
TEST(Heightmap, RefusesToReadPastAShortHeightList) {
  const std::uint16_t few[10] = {};
  EXPECT_TRUE(std::isnan(Heightmap::sample(few, 64.0f, 64.0f)));
}

// Together the values fix the scale: 20 raw units to a metre with raw 2000 as zero, so 2060 gives
// 60 / 20 = 3 m.
TEST(Heightmap, MetresOfRawHeights) {
  EXPECT_EQ(Heightmap::metres(2060), 3.0f);
  EXPECT_EQ(Heightmap::metres(2000), 0.0f);
  EXPECT_EQ(Heightmap::metres(0), -100.0f);
}

// Gives each test a filled 3 by 3 grid around chunk (0, 0). Bases grow by 400 per chunk along x
// and 100 along z, so the nine minimum corners differ: (-1, 0) starts at 2200, the centre at 2600.
class RadiusOne : public ::testing::Test {
 protected:
  void SetUp() override {
    region = *Region::create(0, 0, 1);
    for (std::int32_t cz = -1; cz <= 1; ++cz)
      for (std::int32_t cx = -1; cx <= 1; ++cx)
        region.insert(ramp_chunk(cx, cz, static_cast<std::uint16_t>(2100 + 400 * (cx + 1) +
                                                                    100 * (cz + 1))),
                      false);
  }
  const ChunkData& chunk(std::int32_t ox, std::int32_t oz) {
    return *region.cell_at_offset(ox, oz)->chunk;
  }
  // Only a starting value; SetUp replaces it before the test body runs.
  Region region = build_hub_region();
};

TEST_F(RadiusOne, HeightAtPicksTheChunkUnderThePosition) {
  struct Case {
    const char* name;
    float x, z;
    std::int32_t ox, oz;  // the chunk expected to answer
    float lx, lz;
  };
  // In the first case chunk (-1, 0) gives about raw 2200 + 192 + 50 = 2442, or 22.1 m, while the
  // centre chunk at its west edge would give 2650, or 32.5 m.
  const Case cases[] = {
      {"just west of the origin is chunk -1", -0.0001f, 10.0f, -1, 0, -0.0001f + 64.0f, 10.0f},
      {"exact minimum corner of the centre chunk", 0.0f, 0.0f, 0, 0, 0.0f, 0.0f},
      {"exact minimum corner of chunk (1, 1)", 64.0f, 64.0f, 1, 1, 0.0f, 0.0f},
      {"inside chunk (-1, -1)", -30.5f, -0.25f, -1, -1, 33.5f, 63.75f},
  };
  for (const auto& c : cases) {
    const auto h = region.height_at(c.x, c.z);
    ASSERT_TRUE(h.has_value()) << c.name;
    EXPECT_EQ(*h, chunk(c.ox, c.oz).sample(c.lx, c.lz)) << c.name;
  }
}

TEST_F(RadiusOne, HeightAtAnswersNoneOutsideTheGrid) {
  const float outside[][2] = {{128.0f, 0.0f}, {0.0f, 128.0f}, {-64.001f, 0.0f},
                              {1e30f, 0.0f},  {0.0f, -1e30f}, {INFINITY, 0.0f}};
  for (const auto& p : outside) {
    EXPECT_FALSE(region.height_at(p[0], p[1]).has_value()) << p[0] << "," << p[1];
  }
}

// NaN maps to offset 0, so the lookup succeeds and the NaN comes out of the sampling. A present
// value is therefore not always a number.
TEST_F(RadiusOne, NanPositionLooksInTheCentreChunkAndGivesNan) {
  const auto h = region.height_at(NAN, 5.0f);
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(std::isnan(*h));
}

TEST_F(RadiusOne, InsertBlocksReplacesAndDropsOutsideChunks) {
  // The blocked flag bit, alone or among others.
  region.insert(ramp_chunk(1, 0, 2500, kChunkFlagBlocked | 2), false);
  ASSERT_NE(region.cell_at_offset(1, 0), nullptr);
  EXPECT_TRUE(region.cell_at_offset(1, 0)->blocked);
  EXPECT_EQ(region.height_at(64.0f, 0.0f), Heightmap::metres(2500)) << "blocked cells answer";

  // Other flag bits do not block; force_blocked does.
  region.insert(ramp_chunk(1, 0, 2600, 0xfb), false);
  // 0xfb sets every bit except 0x04, so this expects the blocked flag to be that bit. It also
  // shows that a new insert clears the blocked state left by the previous one.
  EXPECT_FALSE(region.cell_at_offset(1, 0)->blocked);
  EXPECT_EQ(region.height_at(64.0f, 0.0f), Heightmap::metres(2600)) << "the second replaces";
  region.insert(ramp_chunk(-1, 1, 2600), true);
  EXPECT_TRUE(region.cell_at_offset(-1, 1)->blocked);

  // Chunks outside the grid, including coordinates that wrap, change nothing.
  const auto before = region.cells();
  // Chunk (INT32_MIN, 0) has wrapped distance 0 from the centre, so comparing the distance with
  // the radius would not be enough to keep it out.
  for (const auto& [cx, cz] : {std::pair{2, 0}, std::pair{0, -2}, std::pair{kIntMin, 0},
                              std::pair{kIntMax, kIntMax}}) {
    region.insert(ramp_chunk(cx, cz, 1), false);
  }
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(region.cells()[i]->chunk, before[i]->chunk) << i;
}

TEST(Region, CellKeepsTheChunksFogAndMoth) {
  auto region = *Region::create(5, -7, 2);
  region.insert(ramp_chunk(6, -9, 2000), false);
  // The header decides the cell: (6, -9) less the centre (5, -7) is offset (1, -2), on the edge of
  // radius 2.
  const RegionCell* cell = region.cell_at_offset(1, -2);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->fog, 0.5f);
  EXPECT_EQ(cell->moth, 0.25f);
  EXPECT_EQ(region.side(), 5u);
  EXPECT_FALSE(region.tide());
}

TEST(Region, RefusesARadiusBeyondTheLimit) {
  struct Case {
    std::uint32_t radius;
    bool accepted;
  };
  // The side is 2 * radius + 1. At 23170 it is 46341, whose square 2147488281 exceeds INT32_MAX.
  // For the last two radii the square modulo 2^32 is 1, so a 32-bit count would look tiny.
  const Case cases[] = {
      {0, true},
      {12, true},
      {kMaxRegionRadius, true},
      {kMaxRegionRadius + 1, false},
      {23170, false},  // where a 32-bit cell count would overflow
      {0x40000000u, false},
      {0xffffffffu, false},
  };
  for (const auto& c : cases) {
    const auto r = Region::create(0, 0, c.radius);
    ASSERT_EQ(r.has_value(), c.accepted) << c.radius;
    if (r) {
      const std::uint64_t side = 2ull * c.radius + 1;
      EXPECT_EQ(r->side(), side);
      EXPECT_EQ(r->cells().size(), side * side);
    } else {
      EXPECT_EQ(r.error(), RegionError::RadiusTooLarge);
      EXPECT_EQ(text(r.error()), "bölge yarıçapı çok büyük");
    }
  }
}

TEST(Region, EdgeOfTheLargestGridIsReachable) {
  auto region = *Region::create(kIntMax, kIntMin, kMaxRegionRadius);
  const auto r = static_cast<std::int32_t>(kMaxRegionRadius);
  // Chunk coordinates wrap around the centre the way the servers' do.
  region.insert(ramp_chunk(static_cast<std::int32_t>(static_cast<std::uint32_t>(kIntMax) + r),
                           static_cast<std::int32_t>(static_cast<std::uint32_t>(kIntMin) - r),
                           2100),
                false);
  const RegionCell* cell = region.cell_at_offset(r, -r);
  ASSERT_NE(cell, nullptr);
  // Positions ignore the centre's own coordinates, so the edge chunk starts at r * 64. The sums
  // are exact in a float, as even 23170 * 64 is below 2^24.
  const float x = static_cast<float>(r) * 64.0f + 1.0f;
  const float z = static_cast<float>(-r) * 64.0f + 1.0f;
  EXPECT_EQ(region.height_at(x, z), cell->chunk->sample(1.0f, 1.0f));
  EXPECT_FALSE(region.height_at(x + 64.0f, z).has_value());
}

TEST(HubRegion, IsAFlatFloorAtThreeMetresOverNineChunks) {
  const Region hub = build_hub_region();
  EXPECT_EQ(hub.radius(), 1u);
  EXPECT_EQ(hub.side(), 3u);
  EXPECT_FALSE(hub.tide());
  for (std::int32_t oz = -1; oz <= 1; ++oz) {
    for (std::int32_t ox = -1; ox <= 1; ++ox) {
      const RegionCell* cell = hub.cell_at_offset(ox, oz);
      ASSERT_NE(cell, nullptr);
      EXPECT_FALSE(cell->blocked);
      const ChunkHeader expected{ox, oz, 0, 1, 0, 0};
      EXPECT_EQ(cell->chunk->header, expected);
      EXPECT_EQ(cell->chunk->biome, "kiyi");
      EXPECT_EQ(cell->chunk->flags, 2);
      EXPECT_TRUE(cell->chunk->objects.empty());
    }
  }
  // These steps fall mostly between samples and cross chunk borders, where blending equal heights
  // must still give exactly 3. ASSERT stops at the first bad point instead of reporting thousands.
  for (float x = -64.0f; x < 128.0f; x += 0.37f) {
    for (float z = -64.0f; z < 128.0f; z += 5.3f) {
      const auto h = hub.height_at(x, z);
      ASSERT_TRUE(h.has_value()) << x << "," << z;
      ASSERT_EQ(*h, 3.0f) << x << "," << z;
    }
  }
  EXPECT_FALSE(hub.height_at(128.0f, 0.0f).has_value());
  EXPECT_FALSE(hub.height_at(0.0f, -64.01f).has_value());
}

}  // namespace
