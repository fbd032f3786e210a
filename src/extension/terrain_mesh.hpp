#pragma once
// The terrain mesh of one chunk: a regular grid over its 65 x 65 heights at one of three levels
// of detail, a normal, texture coordinates and a colour per vertex (the colours from the
// chunk's biome palette), and a skirt hanging below the four edges so that neighbouring chunks
// at different levels of detail show no gaps. One writer fills either plain arrays (for use
// without the engine) or the engine's packed arrays in place, sized once before it writes, so
// both hold the same bits.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "content/records.hpp"
#include "engine/values.hpp"
#include "world/chunk.hpp"

namespace ves::ext {

struct MeshVec2 final {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const MeshVec2&) const = default;
};

struct MeshVec3 final {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool operator==(const MeshVec3&) const = default;
};

struct MeshColour final {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
  bool operator==(const MeshColour&) const = default;
};

// Element i of the four vertex arrays belongs to vertex i; indices make triangles.
struct TerrainMeshArrays final {
  std::vector<MeshVec3> positions{};
  std::vector<MeshVec3> normals{};
  std::vector<MeshVec2> uvs{};
  std::vector<MeshColour> colours{};
  std::vector<int32_t> indices{};
};

// The finest level of detail is 0; every level above the coarsest builds the coarsest.
inline constexpr uint32_t kCoarsestLod = 2;
// How far the skirt hangs below each edge, in metres.
inline constexpr float kSkirtDrop = 2.0f;
// Texture coordinates per metre: one texture repeat every 8 m.
inline constexpr float kUvPerMetre = 0.125f;

// A palette text to a colour: leading '#'s removed, then three two-digit hexadecimal pairs;
// a pair that is missing or does not read gives 0x80. Alpha is 1.
MeshColour parse_palette_color(std::string_view text);

// The mesh arrays of a chunk at world offset (off_x, off_z); none when the chunk does not hold
// 65 x 65 heights or its biome's palette does not hold exactly three colours. A biome the
// content does not know is meshed in grey.
std::optional<TerrainMeshArrays> build_chunk_mesh_arrays(const world::ChunkData& chunk,
                                                         float off_x, float off_z, uint32_t lod,
                                                         const content::Content& content);

// The surface Array of the chunk's mesh: the engine's packed arrays of positions, normals,
// colours, texture coordinates and indices in their slots, the other slots nil, holding what
// build_chunk_mesh_arrays gives; none where that gives none.
std::optional<engine::Array> build_chunk_surface(const world::ChunkData& chunk, float off_x,
                                                 float off_z, uint32_t lod,
                                                 const content::Content& content);

// The chunk's engine mesh: one triangle surface of build_chunk_surface's Array, or none where
// that gives none.
engine::Ref build_chunk_mesh(const world::ChunkData& chunk, float off_x, float off_z,
                             uint32_t lod, const content::Content& content);

}  // namespace ves::ext
