#include "terrain.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/blake3.hpp"
#include "chunk_package_builder.hpp"
#include "world/heightmap.hpp"

namespace ves::local {
namespace {

// Biomes of the shipped content by the chunk's mean ground, low to high, so that neighbouring
// chunks of like height share a palette.
constexpr const char* kBiomes[] = {"sis_bataklik", "kiyi", "kul_vadisi", "cam_ormani", "kemik_tepeleri"};
constexpr float kBiomeBand = 3.0f;   // metres of mean ground per biome
constexpr float kBiomeFloor = 6.0f;  // mean ground below which the lowest biome holds

std::uint16_t raw_height(float metres) {
  const double raw = std::round((double(metres) - double(world::kHeightBase)) / double(world::kHeightStep));
  return static_cast<std::uint16_t>(std::clamp(raw, 0.0, 65535.0));
}

// A small deterministic sequence per chunk for the placed objects.
struct Lcg final {
  std::uint32_t s;
  float next() {
    s = s * 1664525u + 1013904223u;
    return float(s >> 8) / float(1u << 24);
  }
};

world::ChunkData make_chunk(std::int32_t cx, std::int32_t cz, std::int32_t ox, std::int32_t oz) {
  world::ChunkData c;
  c.header = world::ChunkHeader{cx, cz, 1, 0, 0, 0};
  const std::int32_t dx = cx - ox, dz = cz - oz;
  c.fog = 0.3f;
  c.moth = 0.2f;
  c.flags = 0;
  c.heights.resize(world::kHeightCount);
  const float base_x = float(dx) * world::kChunkMetres, base_z = float(dz) * world::kChunkMetres;
  for (std::size_t j = 0; j < world::kHeightSide; ++j)
    for (std::size_t i = 0; i < world::kHeightSide; ++i)
      c.heights[j * world::kHeightSide + i] = raw_height(ground_metres(base_x + float(i), base_z + float(j)));
  double sum = 0.0;
  for (auto h : c.heights) sum += double(world::Heightmap::metres(h));
  const double band = (sum / double(c.heights.size()) - kBiomeFloor) / kBiomeBand;
  c.biome = kBiomes[static_cast<std::size_t>(std::clamp(band, 0.0, double(std::size(kBiomes) - 1)))];
  Lcg rng{static_cast<std::uint32_t>(cx * 73856093) ^ static_cast<std::uint32_t>(cz * 19349663)};
  for (int k = 0; k < 6; ++k) {
    const float x = 4.0f + rng.next() * 56.0f, z = 4.0f + rng.next() * 56.0f;
    const bool rock = k < 2;
    c.objects.push_back(world::ChunkObject{rock ? "kaya" : "ot", x, z, ground_metres(base_x + x, base_z + z),
                                           rng.next(), rock ? 1.0f + rng.next() : 0.5f, rock ? 0.8f : 0.0f});
  }
  return c;
}

}  // namespace

float ground_metres(float x, float z) noexcept {
  const double X = x, Z = z;
  double h = 12.0 + 7.0 * std::sin(X / 41.0) * std::cos(Z / 33.0) + 2.0 * std::sin((X + Z) / 19.0) +
             0.8 * std::sin(X / 7.3) * std::sin(Z / 9.1);
  // A ridge running north-east and a hollow south of the origin chunk.
  h += 6.0 * std::exp(-std::pow((X - Z - 90.0) / 30.0, 2.0));
  h -= 5.0 * std::exp(-(std::pow(X - 32.0, 2.0) + std::pow(Z + 60.0, 2.0)) / 900.0);
  return static_cast<float>(h);
}

Terrain generate_terrain(std::int32_t origin_x, std::int32_t origin_z, std::uint32_t radius) {
  Terrain t{origin_x, origin_z, radius, {}};
  const auto r = static_cast<std::int32_t>(radius);
  for (std::int32_t cz = origin_z - r; cz <= origin_z + r; ++cz) {
    for (std::int32_t cx = origin_x - r; cx <= origin_x + r; ++cx) {
      auto data = std::make_shared<const world::ChunkData>(make_chunk(cx, cz, origin_x, origin_z));
      // Derived from the coordinates, so a package is the same bytes on every run and a
      // client's disk cache keeps serving it.
      const std::string where = std::to_string(cx) + "," + std::to_string(cz);
      const world::ChunkKey key = base::blake3("veskaran yerel anahtar " + where);
      const auto n = base::blake3("veskaran yerel nonce " + where);
      world::PackageNonce nonce{};
      std::copy_n(n.begin(), nonce.size(), nonce.begin());
      SealedChunk s;
      s.package = testing::build_chunk_package(*data, key, nonce);
      s.ref.x = cx;
      s.ref.z = cz;
      s.ref.kind = protocol::ChunkKind::Kind1;
      s.ref.id = base::hash_hex(std::span<const std::uint8_t>(s.package));
      s.ref.key = key;
      s.data = std::move(data);
      t.chunks.push_back(std::move(s));
    }
  }
  return t;
}

world::Region terrain_region(const Terrain& terrain) {
  auto region = world::Region::create(terrain.origin_x, terrain.origin_z, terrain.radius);
  if (!region) throw std::runtime_error(world::text(region.error()));
  for (const auto& c : terrain.chunks) region->insert(c.data, false);
  return std::move(*region);
}

}  // namespace ves::local
