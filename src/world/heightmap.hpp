#pragma once
// Ground heights of one chunk and the chunk grid arithmetic shared with the servers. Every
// operation is single precision, each rounded before the next, in the order written here.

#include <cstdint>
#include <span>

namespace ves::world {

inline constexpr float kChunkMetres = 64.0f;
inline constexpr float kChunkScale = 0.015625f;  // 1/64, exact
inline constexpr float kHeightStep = 0.05f;      // metres per raw height unit
inline constexpr float kHeightBase = -100.0f;    // metres at raw height 0

// The chunk offset of a coordinate: floor(v / 64) in f32, saturated to i32 (NaN gives 0).
std::int32_t chunk_offset(float v) noexcept;

// Chebyshev distance between two chunks, in wrapping 32-bit arithmetic (so the distance to
// INT32_MIN wraps like the servers' does instead of being undefined).
std::int32_t chebyshev_distance(std::int32_t ax, std::int32_t az, std::int32_t bx,
                                std::int32_t bz) noexcept;

struct Heightmap final {
  // Metres of one raw height: raw * 0.05 + (-100). Inline: meshing converts every sample of a
  // chunk.
  static float metres(std::uint16_t raw) noexcept {
    return static_cast<float>(raw) * kHeightStep + kHeightBase;
  }

  // Bilinear height at chunk-local (lx, lz), each clamped into [0, 64]; a NaN coordinate gives
  // NaN. `heights` must hold the 4225 samples of a chunk; a shorter span gives NaN rather than
  // reading past its end.
  static float sample(std::span<const std::uint16_t> heights, float lx, float lz) noexcept;
};

}  // namespace ves::world
