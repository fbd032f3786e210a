#include "extension/terrain_mesh.hpp"

#include <array>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/objects.hpp"

#include "world/heightmap.hpp"

namespace ves::ext {
namespace {

constexpr uint32_t kSide = 64;  // cells per chunk side at the finest level
constexpr uint32_t kSamples = kSide + 1;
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

// ---- the per-vertex arithmetic, over one lane or four ----------------------------------------
//
// The normal and colour of a vertex are written once, as a template over the lane type: a plain
// float, and where the target has SSE2, four floats at a time. Each operation is one correctly
// rounded single-precision operation in either form (no contraction, no reciprocal
// approximations), so a vertex gets the same bits whichever form computes it.

float pick(bool m, float a, float b) { return m ? a : b; }
float root(float v) { return std::sqrt(v); }

#if defined(__SSE2__)
struct Quad final {
  __m128 v;
  // Implicit, so that a constant in a formula is every lane's.
  Quad(float f) : v(_mm_set1_ps(f)) {}
  explicit Quad(__m128 x) : v(x) {}
  static Quad load(const float* p) { return Quad(_mm_loadu_ps(p)); }
};
struct QuadMask final {
  __m128 m;
};
Quad operator+(Quad a, Quad b) { return Quad(_mm_add_ps(a.v, b.v)); }
Quad operator-(Quad a, Quad b) { return Quad(_mm_sub_ps(a.v, b.v)); }
Quad operator*(Quad a, Quad b) { return Quad(_mm_mul_ps(a.v, b.v)); }
Quad operator/(Quad a, Quad b) { return Quad(_mm_div_ps(a.v, b.v)); }
// Ordered comparisons: a lane holding NaN compares false, as a float does.
QuadMask operator<(Quad a, Quad b) { return {_mm_cmplt_ps(a.v, b.v)}; }
Quad pick(QuadMask m, Quad a, Quad b) {
  return Quad(_mm_or_ps(_mm_and_ps(m.m, a.v), _mm_andnot_ps(m.m, b.v)));
}
Quad root(Quad a) { return Quad(_mm_sqrt_ps(a.v)); }
#endif

// Bounds are never NaN here; a NaN value stays NaN.
template <class F>
F clamp01(F v) {
  return pick(v < F(0.0f), F(0.0f), pick(F(1.0f) < v, F(1.0f), v));
}

template <class F>
struct Rgb final {
  F r, g, b;
};

template <class F>
Rgb<F> mix(const Rgb<F>& from, const Rgb<F>& to, F u) {
  return {from.r + (to.r - from.r) * u, from.g + (to.g - from.g) * u,
          from.b + (to.b - from.b) * u};
}

template <class F>
Rgb<F> lanes(const MeshColour& c) {
  return {F(c.r), F(c.g), F(c.b)};
}

template <class F>
Rgb<F> pick(decltype(F(0.0f) < F(0.0f)) m, const Rgb<F>& a, const Rgb<F>& b) {
  return {pick(m, a.r, b.r), pick(m, a.g, b.g), pick(m, a.b, b.b)};
}

// What a vertex's normal and colour are made of: its height and the heights one sample away
// on either side (clamped at the chunk's border).
template <class F>
struct Samples final {
  F centre, west, east, north, south;
};

template <class F>
struct Shade final {
  F nx, ny, nz;
  Rgb<F> rgb;
};

template <class F>
[[gnu::always_inline]]
inline Shade<F> shade(const Samples<F>& h, const Palette& p) {
  const F gx = (h.east - h.west) * F(-0.5f);
  const F gz = (h.south - h.north) * F(-0.5f);
  const F len = root(gx * gx + F(1.0f) + gz * gz);
  const F ny = F(1.0f) / len;

  const Rgb<F> p0 = lanes<F>(p.p0), p1 = lanes<F>(p.p1), p2 = lanes<F>(p.p2);
  const F t = clamp01(((h.centre - F(p.base)) / F(p.range)) * F(0.5f) + F(0.5f));
  Rgb<F> rgb = pick<F>(t < F(0.5f), mix(p0, p1, clamp01(F(2.0f) * t)),
                       mix(p1, p2, clamp01(F(2.0f) * t - F(1.0f))));
  // 1 - ny lies in [0, 1): ny is 1 / len with len at least 1, never NaN, so these compare as
  // fmax and fmin would.
  const F slope = (F(1.0f) - ny) * F(kSlopeShadeGain);
  const F k = pick(F(0.0f) < slope, pick(slope < F(kSlopeShadeMax), slope, F(kSlopeShadeMax)),
                   F(0.0f));
  rgb = mix(rgb, p0, k);
  rgb = pick<F>(h.centre < F(kLowGroundHeight),
                mix(rgb, lanes<F>(kLowGroundTint), F(kLowGroundMix)), rgb);
  return {gx / len, ny, gz / len, rgb};
}

// ---- the whole mesh -----------------------------------------------------------------------------

struct Level final {
  uint32_t n;     // cells per side
  uint32_t step;  // samples per cell
  size_t vertices;
  size_t indices;
};

Level level_of(uint32_t lod) {
  const uint32_t level = lod < kCoarsestLod ? lod : kCoarsestLod;
  const uint32_t n = kSide >> level;
  const size_t row = n + 1;
  return {n, 1u << level, row * row + 4 * row, 6 * size_t{n} * n + 48 * size_t{n}};
}

// Where the writer puts its output: the first elements of arrays of the level's sizes, plain or
// the engine's, whose element types are two, three or four floats in a row.
template <class V3, class V2, class C>
struct Targets final {
  static_assert(sizeof(V3) == 3 * sizeof(float) && sizeof(V2) == 2 * sizeof(float) &&
                sizeof(C) == 4 * sizeof(float));
  V3* positions;
  V3* normals;
  V2* uvs;
  C* colours;
  int32_t* indices;
};

// One vertex's elements, or four vertices' from their lanes.
template <class V>
void put(V* at, float x, float y) {
  *at = V{x, y};
}
template <class V>
void put(V* at, float x, float y, float z) {
  *at = V{x, y, z};
}
template <class V>
void put(V* at, float x, float y, float z, float w) {
  *at = V{x, y, z, w};
}
#if defined(__SSE2__)
// The lanes interleaved into four consecutive elements; the stores may alias any element type.
template <class V>
void put(V* at, Quad x, Quad y) {
  float* f = reinterpret_cast<float*>(at);
  _mm_storeu_ps(f, _mm_unpacklo_ps(x.v, y.v));
  _mm_storeu_ps(f + 4, _mm_unpackhi_ps(x.v, y.v));
}
template <class V>
void put(V* at, Quad x, Quad y, Quad z) {
  float* f = reinterpret_cast<float*>(at);
  const __m128 xy_lo = _mm_unpacklo_ps(x.v, y.v), xy_hi = _mm_unpackhi_ps(x.v, y.v);
  const __m128 zx_lo = _mm_unpacklo_ps(z.v, x.v), zx_hi = _mm_unpackhi_ps(z.v, x.v);
  const __m128 yz_lo = _mm_unpacklo_ps(y.v, z.v), yz_hi = _mm_unpackhi_ps(y.v, z.v);
  _mm_storeu_ps(f, _mm_shuffle_ps(xy_lo, zx_lo, _MM_SHUFFLE(3, 0, 1, 0)));
  _mm_storeu_ps(f + 4, _mm_shuffle_ps(yz_lo, xy_hi, _MM_SHUFFLE(1, 0, 3, 2)));
  _mm_storeu_ps(f + 8, _mm_shuffle_ps(zx_hi, yz_hi, _MM_SHUFFLE(3, 2, 3, 0)));
}
template <class V>
void put(V* at, Quad x, Quad y, Quad z, Quad w) {
  float* f = reinterpret_cast<float*>(at);
  __m128 a = x.v, b = y.v, c = z.v, d = w.v;
  _MM_TRANSPOSE4_PS(a, b, c, d);
  _mm_storeu_ps(f, a);
  _mm_storeu_ps(f + 4, b);
  _mm_storeu_ps(f + 8, c);
  _mm_storeu_ps(f + 12, d);
}
Quad columns(Quad, uint32_t x, uint32_t step) {
  const auto i = [&](uint32_t k) { return static_cast<int>(x + k * step); };
  return Quad(_mm_cvtepi32_ps(_mm_setr_epi32(i(0), i(1), i(2), i(3))));
}
#endif

// Sample column x as a float, or four columns step apart, each exact as a float.
float columns(float, uint32_t x, uint32_t) { return static_cast<float>(x); }

// The heights one row of vertices reads, one element per vertex.
struct RowSamples final {
  const float *centre, *west, *east, *north, *south;
};

template <class F>
F lane_load(const float* p) {
  if constexpr (std::is_same_v<F, float>) {
    return *p;
  } else {
    return F::load(p);
  }
}

// The vertices of one row from column c on, as many as F has lanes.
template <class F, class V3, class V2, class C>
void write_vertices(const Targets<V3, V2, C>& out, size_t first, uint32_t c, uint32_t step,
                    const RowSamples& row, float off_x, float pz, const Palette& palette) {
  const Samples<F> h{lane_load<F>(row.centre + c), lane_load<F>(row.west + c),
                     lane_load<F>(row.east + c), lane_load<F>(row.north + c),
                     lane_load<F>(row.south + c)};
  const Shade<F> v = shade(h, palette);
  const F px = columns(F(0.0f), c * step, step) + F(off_x);
  const size_t i = first + c;
  put(out.positions + i, px, h.centre, F(pz));
  put(out.normals + i, v.nx, v.ny, v.nz);
  put(out.uvs + i, px * F(kUvPerMetre), F(pz * kUvPerMetre));
  put(out.colours + i, v.rgb.r, v.rgb.g, v.rgb.b, F(1.0f));
}

// Each row of samples in metres, with its first and last sample repeated on either side: the
// neighbours one sample away, clamped at the border, are then plain offsets.
constexpr size_t kPaddedRow = kSamples + 2;
using PaddedHeights = std::array<float, kPaddedRow * kSamples>;

void padded_metres(const std::vector<uint16_t>& raw, PaddedHeights& m) {
  for (size_t z = 0; z < kSamples; ++z) {
    const uint16_t* in = &raw[z * kSamples];
    float* row = &m[z * kPaddedRow];
    for (size_t x = 0; x < kSide; ++x) row[x + 1] = world::Heightmap::metres(in[x]);
    row[kSide + 1] = world::Heightmap::metres(in[kSide]);
    row[0] = row[1];
    row[kSide + 2] = row[kSide + 1];
  }
}

template <class V3, class V2, class C>
void write_mesh(const std::vector<uint16_t>& raw, const Palette& palette, float off_x,
                float off_z, const Level& lv, const Targets<V3, V2, C>& out) {
  PaddedHeights m;
  padded_metres(raw, m);

  const uint32_t n = lv.n, s = lv.step, row = n + 1;
  // Coarser levels read every step-th sample: gathered here so that every level reads runs.
  std::array<std::array<float, kSamples>, 5> gathered;
  for (uint32_t r = 0; r <= n; ++r) {
    const uint32_t z = r * s;
    // One sample either side, whatever the level, so a vertex's normal is the same at every
    // level of detail.
    const float* here = &m[size_t{z} * kPaddedRow + 1];
    const float* north = &m[size_t{z > 0 ? z - 1 : 0} * kPaddedRow + 1];
    const float* south = &m[size_t{z < kSide ? z + 1 : kSide} * kPaddedRow + 1];
    RowSamples samples{here, here - 1, here + 1, north, south};
    if (s > 1) {
      for (uint32_t c = 0; c <= n; ++c) {
        const uint32_t x = c * s;
        gathered[0][c] = samples.centre[x];
        gathered[1][c] = samples.west[x];
        gathered[2][c] = samples.east[x];
        gathered[3][c] = samples.north[x];
        gathered[4][c] = samples.south[x];
      }
      samples = {gathered[0].data(), gathered[1].data(), gathered[2].data(), gathered[3].data(),
                 gathered[4].data()};
    }
    const size_t first = size_t{r} * row;
    const float pz = static_cast<float>(z) + off_z;
    uint32_t c = 0;
#if defined(__SSE2__)
    for (; c + 4 <= row; c += 4) write_vertices<Quad>(out, first, c, s, samples, off_x, pz, palette);
#endif
    for (; c < row; ++c) write_vertices<float>(out, first, c, s, samples, off_x, pz, palette);
  }

  // Two cells at a time (every level has an even number per row): the twelve indices of cells
  // a and a + 1 are a fixed pattern added to a.
  const auto rw = static_cast<int32_t>(row);
  const int32_t pair[12] = {0, 1, rw, 1, rw + 1, rw, 1, 2, rw + 1, 2, rw + 2, rw + 1};
  int32_t* idx = out.indices;
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; c += 2) {
      const auto a = static_cast<int32_t>(r * row + c);
      for (size_t k = 0; k < 12; ++k) idx[k] = a + pair[k];
      idx += 12;
    }
  }

  // The four edges walked around the chunk; each corner ends one walk and starts the next.
  struct Walk final {
    uint32_t c0, r0;
    int32_t dc, dr;
  };
  const std::array<Walk, 4> walks{{{0, 0, 1, 0}, {n, 0, 0, 1}, {n, n, -1, 0}, {0, n, 0, -1}}};
  std::array<int32_t, kSamples> edge{};
  size_t next = size_t{row} * row;
  for (const Walk& w : walks) {
    const auto base = static_cast<int32_t>(next);
    for (uint32_t k = 0; k <= n; ++k) {
      const auto c = static_cast<uint32_t>(static_cast<int32_t>(w.c0) + w.dc * static_cast<int32_t>(k));
      const auto r = static_cast<uint32_t>(static_cast<int32_t>(w.r0) + w.dr * static_cast<int32_t>(k));
      const size_t g = size_t{r} * row + c;
      edge[k] = static_cast<int32_t>(g);
      V3 pos = out.positions[g];
      pos.y = pos.y - kSkirtDrop;
      out.positions[next] = pos;
      out.normals[next] = out.normals[g];
      out.uvs[next] = out.uvs[g];
      out.colours[next] = out.colours[g];
      ++next;
    }
    // Both windings: the skirt is seen from outside and from inside the chunk.
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t t0 = edge[k], t1 = edge[k + 1];
      const int32_t s0 = base + static_cast<int32_t>(k), s1 = s0 + 1;
      const int32_t quad[12] = {t0, s0, t1, t1, s0, s1, t0, t1, s0, t1, s1, s0};
      for (int32_t i : quad) *idx++ = i;
    }
  }
}

// The palette and level of a chunk that can be meshed; none where it cannot.
struct Plan final {
  Palette palette;
  Level level;
};

std::optional<Plan> plan_of(const world::ChunkData& chunk, uint32_t lod,
                            const content::Content& content) {
  if (chunk.heights.size() != world::kHeightCount) return std::nullopt;
  const auto palette = palette_of(chunk, content);
  if (!palette) return std::nullopt;
  return Plan{*palette, level_of(lod)};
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
  const auto plan = plan_of(chunk, lod, content);
  if (!plan) return std::nullopt;
  const Level& lv = plan->level;
  TerrainMeshArrays out;
  out.positions.resize(lv.vertices);
  out.normals.resize(lv.vertices);
  out.uvs.resize(lv.vertices);
  out.colours.resize(lv.vertices);
  out.indices.resize(lv.indices);
  write_mesh(chunk.heights, plan->palette, off_x, off_z, lv,
             Targets<MeshVec3, MeshVec2, MeshColour>{out.positions.data(), out.normals.data(),
                                                     out.uvs.data(), out.colours.data(),
                                                     out.indices.data()});
  return out;
}

namespace {
// The surface slot of texture coordinates (the engine's Mesh.ARRAY_TEX_UV).
constexpr size_t kMeshArrayTexUv = 4;
}  // namespace

std::optional<engine::Array> build_chunk_surface(const world::ChunkData& chunk, float off_x,
                                                 float off_z, uint32_t lod,
                                                 const content::Content& content) {
  namespace gde = engine::gde;
  const auto plan = plan_of(chunk, lod, content);
  if (!plan) return std::nullopt;
  const Level& lv = plan->level;
  // Each array sized once and written in place; putting it into the surface then shares it.
  engine::PackedVector3Array positions, normals;
  engine::PackedVector2Array uvs;
  engine::PackedColorArray colours;
  engine::PackedInt32Array indices;
  write_mesh(chunk.heights, plan->palette, off_x, off_z, lv,
             Targets<engine::Vector3, engine::Vector2, engine::Color>{
                 positions.resize(lv.vertices), normals.resize(lv.vertices),
                 uvs.resize(lv.vertices), colours.resize(lv.vertices),
                 indices.resize(lv.indices)});
  engine::Array slots;
  slots.resize(gde::kMeshArrayMax);
  slots.set(gde::kMeshArrayVertex, engine::Variant(positions));
  slots.set(gde::kMeshArrayNormal, engine::Variant(normals));
  slots.set(gde::kMeshArrayColor, engine::Variant(colours));
  slots.set(kMeshArrayTexUv, engine::Variant(uvs));
  slots.set(gde::kMeshArrayIndex, engine::Variant(indices));
  return slots;
}

engine::Ref build_chunk_mesh(const world::ChunkData& chunk, float off_x, float off_z,
                             uint32_t lod, const content::Content& content) {
  auto slots = build_chunk_surface(chunk, off_x, off_z, lod, content);
  if (!slots) return {};
  engine::Ref mesh = engine::new_array_mesh();
  engine::add_surface_from_arrays(mesh, engine::gde::kPrimitiveTriangles, *slots);
  return mesh;
}

}  // namespace ves::ext
