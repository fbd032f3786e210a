#pragma once
// The small expedition world the local server hands out: a square of generated chunks around an
// origin chunk, each sealed into a package under a key of its own, with the welcome's
// descriptors and the region the server walks its players over.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/messages.hpp"
#include "world/chunk.hpp"
#include "world/region.hpp"

namespace ves::local {

using Bytes = std::vector<std::uint8_t>;

struct SealedChunk final {
  world::SharedChunk data{};
  Bytes package{};
  protocol::ChunkRef ref{};  // id = digest of the package, key present
};

struct Terrain final {
  std::int32_t origin_x = 0;
  std::int32_t origin_z = 0;
  std::uint32_t radius = 0;
  // Row by row from the minimum corner: the welcome lists them in this order, not nearest
  // first, so the client's ordering is its own.
  std::vector<SealedChunk> chunks{};
};

// The (2 * radius + 1)^2 chunks around (origin_x, origin_z): rolling ground with a ridge and a
// hollow, a biome per chunk and a few rocks and tufts. The same bytes on every run.
Terrain generate_terrain(std::int32_t origin_x, std::int32_t origin_z, std::uint32_t radius);

// Ground in metres at node-local (x, z), the function the chunks were sampled from.
float ground_metres(float x, float z) noexcept;

// The region holding every chunk of the terrain.
world::Region terrain_region(const Terrain& terrain);

}  // namespace ves::local
