#include "extension/terrain_mesh.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/objects.hpp"

#include "world/heightmap.hpp"

namespace ves::ext {
namespace {

constexpr uint32_t kSide = 64;  // cells per chunk side at the finest level
// Used when the chunk's biome is unknown: a neutral grey, a base at sea level, a 10 m range.
constexpr MeshColour kUnknownBiomeColour{0.35f, 0.35f, 0.35f, 1.0f};
constexpr float kUnknownBiomeBase = 0.0f;
constexpr float kUnknownBiomeRange = 10.0f;
// A height range below 1 m would make the colour bands too steep to read.
constexpr float kMinHeightRange = 1.0f;
// Slopes fade towards the first palette colour, never entirely.
constexpr float kSlopeShadeGain = 4.0f;
constexpr float kSlopeShadeMax = 0.7f;
// Ground below this height (strictly) is tinted towards wet dark stone.
constexpr float kLowGroundHeight = 0.3f;
constexpr MeshColour kLowGroundTint{0.12f, 0.15f, 0.16f, 1.0f};
constexpr float kLowGroundMix = 0.7f;
// The value of a palette pair that is missing or does not read.
constexpr int kPaletteFallback = 0x80;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hexadecimal digits, or '+' and one digit. A pair with a byte of a multi-byte character is
// never hexadecimal, so whether it cuts that character does not change its value.
int pair_value(std::string_view text, size_t at) {
  if (text.size() < at + 2) return kPaletteFallback;
  const int lo = hex_value(text[at + 1]);
  if (lo < 0) return kPaletteFallback;
  if (text[at] == '+') return lo;
  const int hi = hex_value(text[at]);
  return hi < 0 ? kPaletteFallback : hi * 16 + lo;
}

// Bounds are never NaN here; a NaN value stays NaN.
float clamp01(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

MeshColour mix(MeshColour from, MeshColour to, float u) {
  return {from.r + (to.r - from.r) * u, from.g + (to.g - from.g) * u,
          from.b + (to.b - from.b) * u, 1.0f};
}

struct Palette final {
  MeshColour p0{}, p1{}, p2{};
  float base = 0.0f;
  float range = 0.0f;
};

std::optional<Palette> palette_of(const world::ChunkData& chunk,
                                  const content::Content& content) {
  const auto it = content.biomes.find(chunk.biome);
  if (it == content.biomes.end())
    return Palette{kUnknownBiomeColour, kUnknownBiomeColour, kUnknownBiomeColour,
                   kUnknownBiomeBase, kUnknownBiomeRange};
  const content::BiomeDef& def = it->second;
  if (def.palette.size() != 3) return std::nullopt;
  // fmax: a NaN amplitude gives the minimum range rather than NaN colours.
  return Palette{parse_palette_color(def.palette[0]), parse_palette_color(def.palette[1]),
                 parse_palette_color(def.palette[2]), def.base_height_m,
                 std::fmax(def.height_amp_m, kMinHeightRange)};
}

class Heights final {
 public:
  explicit Heights(const std::vector<uint16_t>& raw) : raw_(raw) {}
  float at(uint32_t x, uint32_t z) const {
    x = x < kSide ? x : kSide;
    z = z < kSide ? z : kSide;
    return world::Heightmap::metres(raw_[z * world::kHeightSide + x]);
  }

 private:
  const std::vector<uint16_t>& raw_;
};

MeshColour vertex_colour(const Palette& p, float h, float normal_y) {
  const float t = clamp01(((h - p.base) / p.range) * 0.5f + 0.5f);
  MeshColour rgb = t < 0.5f ? mix(p.p0, p.p1, clamp01(2.0f * t))
                            : mix(p.p1, p.p2, clamp01(2.0f * t - 1.0f));
  const float k = std::fmin(std::fmax((1.0f - normal_y) * kSlopeShadeGain, 0.0f), kSlopeShadeMax);
  rgb = mix(rgb, p.p0, k);
  if (h < kLowGroundHeight) rgb = mix(rgb, kLowGroundTint, kLowGroundMix);
  rgb.a = 1.0f;
  return rgb;
}

}  // namespace

MeshColour parse_palette_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return {static_cast<float>(pair_value(text, 0)) / 255.0f,
          static_cast<float>(pair_value(text, 2)) / 255.0f,
          static_cast<float>(pair_value(text, 4)) / 255.0f, 1.0f};
}

std::optional<TerrainMeshArrays> build_chunk_mesh_arrays(const world::ChunkData& chunk,
                                                         float off_x, float off_z, uint32_t lod,
                                                         const content::Content& content) {
  if (chunk.heights.size() != world::kHeightCount) return std::nullopt;
  const auto palette = palette_of(chunk, content);
  if (!palette) return std::nullopt;

  const uint32_t level = lod < kCoarsestLod ? lod : kCoarsestLod;
  const uint32_t n = kSide >> level;
  const uint32_t step = 1u << level;
  const uint32_t row = n + 1;
  const size_t grid_vertices = size_t{row} * row;
  const size_t vertex_count = grid_vertices + 4 * size_t{row};
  const size_t index_count = 6 * size_t{n} * n + 48 * size_t{n};

  TerrainMeshArrays out;
  out.positions.reserve(vertex_count);
  out.normals.reserve(vertex_count);
  out.uvs.reserve(vertex_count);
  out.colours.reserve(vertex_count);
  out.indices.reserve(index_count);

  const Heights h(chunk.heights);
  for (uint32_t r = 0; r <= n; ++r) {
    for (uint32_t c = 0; c <= n; ++c) {
      const uint32_t x = c * step;
      const uint32_t z = r * step;
      const float height = h.at(x, z);
      const MeshVec3 pos{static_cast<float>(x) + off_x, height, static_cast<float>(z) + off_z};
      // One sample either side, whatever the level, so a vertex's normal is the same at every
      // level of detail.
      const uint32_t xm = x > 0 ? x - 1 : 0;
      const uint32_t zm = z > 0 ? z - 1 : 0;
      const float gx = (h.at(x + 1, z) - h.at(xm, z)) * -0.5f;
      const float gz = (h.at(x, z + 1) - h.at(x, zm)) * -0.5f;
      const float len = std::sqrt(gx * gx + 1.0f + gz * gz);
      const MeshVec3 normal{gx / len, 1.0f / len, gz / len};
      out.positions.push_back(pos);
      out.normals.push_back(normal);
      out.uvs.push_back({pos.x * kUvPerMetre, pos.z * kUvPerMetre});
      out.colours.push_back(vertex_colour(*palette, height, normal.y));
    }
  }

  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) {
      const auto a = static_cast<int32_t>(r * row + c);
      const auto b = static_cast<int32_t>(a + row);
      out.indices.insert(out.indices.end(), {a, a + 1, b, a + 1, b + 1, b});
    }
  }

  // The four edges walked around the chunk; each corner ends one walk and starts the next.
  struct Walk final {
    uint32_t c0, r0;
    int32_t dc, dr;
  };
  const std::array<Walk, 4> walks{{{0, 0, 1, 0}, {n, 0, 0, 1}, {n, n, -1, 0}, {0, n, 0, -1}}};
  std::vector<int32_t> edge(row);
  for (const Walk& w : walks) {
    const auto base = static_cast<int32_t>(out.positions.size());
    for (uint32_t k = 0; k <= n; ++k) {
      const auto c = static_cast<uint32_t>(static_cast<int32_t>(w.c0) + w.dc * static_cast<int32_t>(k));
      const auto r = static_cast<uint32_t>(static_cast<int32_t>(w.r0) + w.dr * static_cast<int32_t>(k));
      const size_t g = size_t{r} * row + c;
      edge[k] = static_cast<int32_t>(g);
      MeshVec3 pos = out.positions[g];
      pos.y = pos.y - kSkirtDrop;
      out.positions.push_back(pos);
      out.normals.push_back(out.normals[g]);
      out.uvs.push_back(out.uvs[g]);
      out.colours.push_back(out.colours[g]);
    }
    // Both windings: the skirt is seen from outside and from inside the chunk.
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t t0 = edge[k], t1 = edge[k + 1];
      const int32_t s0 = base + static_cast<int32_t>(k), s1 = s0 + 1;
      out.indices.insert(out.indices.end(), {t0, s0, t1, t1, s0, s1, t0, t1, s0, t1, s1, s0});
    }
  }
  return out;
}

namespace {

// The surface slot of texture coordinates (the engine's Mesh.ARRAY_TEX_UV).
constexpr size_t kMeshArrayTexUv = 4;

// The builder's element types are laid out as the engine's, so each array is one copy.
static_assert(sizeof(MeshVec3) == sizeof(engine::Vector3) &&
              sizeof(MeshVec2) == sizeof(engine::Vector2) &&
              sizeof(MeshColour) == sizeof(engine::Color));

template <class Engine, class Ours>
engine::PackedArray<Engine> packed(const std::vector<Ours>& values) {
  static_assert(std::is_trivially_copyable_v<Ours> && std::is_trivially_copyable_v<Engine>);
  engine::PackedArray<Engine> out;
  if (Engine* first = out.resize(values.size()))
    std::memcpy(static_cast<void*>(first), values.data(), values.size() * sizeof(Ours));
  return out;
}

}  // namespace

engine::Array to_surface_arrays(const TerrainMeshArrays& arrays) {
  namespace gde = engine::gde;
  engine::Array slots;
  slots.resize(gde::kMeshArrayMax);
  slots.set(gde::kMeshArrayVertex, engine::Variant(packed<engine::Vector3>(arrays.positions)));
  slots.set(gde::kMeshArrayNormal, engine::Variant(packed<engine::Vector3>(arrays.normals)));
  slots.set(gde::kMeshArrayColor, engine::Variant(packed<engine::Color>(arrays.colours)));
  slots.set(kMeshArrayTexUv, engine::Variant(packed<engine::Vector2>(arrays.uvs)));
  slots.set(gde::kMeshArrayIndex, engine::Variant(packed<int32_t>(arrays.indices)));
  return slots;
}

engine::Ref to_array_mesh(const TerrainMeshArrays& arrays) {
  engine::Ref mesh = engine::new_array_mesh();
  engine::add_surface_from_arrays(mesh, engine::gde::kPrimitiveTriangles,
                                  to_surface_arrays(arrays));
  return mesh;
}

engine::Ref build_chunk_mesh(const world::ChunkData& chunk, float off_x, float off_z,
                             uint32_t lod, const content::Content& content) {
  auto arrays = build_chunk_mesh_arrays(chunk, off_x, off_z, lod, content);
  if (!arrays) return {};
  return to_array_mesh(*arrays);
}

}  // namespace ves::ext
