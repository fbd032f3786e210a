#pragma once
// One opened terrain chunk: its identity, surface values, heightmap and placed objects. A chunk
// is immutable once opened and shared read-only between the region, the session's chunk map,
// meshing and the queries, across threads without locking.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace ves::world {

// Samples per heightmap side: 64 one-metre cells need 65 corners.
inline constexpr std::size_t kHeightSide = 65;
inline constexpr std::size_t kHeightCount = kHeightSide * kHeightSide;  // 4225
// The flag bit of a chunk that movement may not enter; the other bits are the server's.
inline constexpr std::uint8_t kChunkFlagBlocked = 4;

struct ChunkHeader final {
  std::int32_t cx = 0;
  std::int32_t cz = 0;
  std::int32_t epoch = 0;
  std::int16_t aux_a = 0;
  std::int16_t aux_b = 0;
  std::int32_t aux_c = 0;

  // The wire order of the fields (the column encoding follows declaration order).
  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.cx, s.cz, s.epoch, s.aux_a, s.aux_b, s.aux_c);
  }
  friend bool operator==(const ChunkHeader&, const ChunkHeader&) = default;
};

struct ChunkObject final {
  std::string kind;
  float x = 0.0f;  // metres from the chunk's minimum x edge
  float z = 0.0f;  // metres from the chunk's minimum z edge
  float y = 0.0f;
  float rot = 0.0f;  // turns
  float scale = 0.0f;
  float radius = 0.0f;  // above 0: a solid obstacle for movement

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.kind, s.x, s.z, s.y, s.rot, s.scale, s.radius);
  }
  friend bool operator==(const ChunkObject&, const ChunkObject&) = default;
};

struct ChunkData final {
  ChunkHeader header;
  std::string biome;
  float fog = 0.0f;
  float moth = 0.0f;
  std::uint8_t flags = 0;
  // Raw heights, entry (x, z) at z * 65 + x; an opened chunk holds exactly kHeightCount.
  std::vector<std::uint16_t> heights;
  std::vector<ChunkObject> objects;

  // Bilinear ground height in metres at chunk-local (lx, lz); see Heightmap::sample.
  float sample(float lx, float lz) const noexcept;

  template <class S>
  static auto wire_fields(S& s) {
    return std::tie(s.header, s.biome, s.fog, s.moth, s.flags, s.heights, s.objects);
  }
  friend bool operator==(const ChunkData&, const ChunkData&) = default;
};

using SharedChunk = std::shared_ptr<const ChunkData>;

}  // namespace ves::world
