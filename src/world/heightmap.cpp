#include "world/heightmap.hpp"

#include <cmath>
#include <limits>

#include "base/float_math.hpp"
#include "world/chunk.hpp"
#include "world/float_rules.hpp"

namespace ves::world {
namespace {

// Index of the sample at or below a clamped local coordinate: NaN and negatives give 0, and the
// last cell's lower corner (63) is the largest, so local 64 lands on cell 63 with weight 1.
std::uint32_t cell_index(float clamped) noexcept {
  const float f = std::floor(clamped);
  // Negated so that NaN also returns here; casting NaN to an integer would be undefined.
  if (!(f > 0.0f)) return 0;
  const auto i = static_cast<std::uint32_t>(f);  // f <= 64 after the clamp
  return i < 63 ? i : 63;
}

}  // namespace

std::int32_t chunk_offset(float v) noexcept {
  // Floor rather than truncation keeps negatives apart: -1 / 64 gives chunk -1, not 0.
  return base::saturating_cast<std::int32_t>(std::floor(v * kChunkScale));
}

std::int32_t chebyshev_distance(std::int32_t ax, std::int32_t az, std::int32_t bx,
                                std::int32_t bz) noexcept {
  const auto wrapping_abs = [](std::int32_t v) {
    return v < 0 ? wrapping_sub(0, v) : v;
  };
  const std::int32_t dx = wrapping_abs(wrapping_sub(ax, bx));
  const std::int32_t dz = wrapping_abs(wrapping_sub(az, bz));
  // A difference of INT32_MIN stays negative through wrapping_abs and so loses to the other axis:
  // INT32_MIN against 0 gives 0.
  return dx > dz ? dx : dz;
}

float Heightmap::sample(std::span<const std::uint16_t> heights, float lx, float lz) noexcept {
  if (heights.size() < kHeightCount) return std::numeric_limits<float>::quiet_NaN();
  const float cx = clamp_keep_nan(lx, 0.0f, kChunkMetres);
  const float cz = clamp_keep_nan(lz, 0.0f, kChunkMetres);
  const std::uint32_t ix = cell_index(cx);
  const std::uint32_t iz = cell_index(cz);
  const float fx = cx - static_cast<float>(ix);
  const float fz = cz - static_cast<float>(iz);
  // At lx = 64, ix is 63 and fx is 1, so i + 1 reaches the row's last sample, 64, without entering
  // the next row.
  const std::size_t i = std::size_t{iz} * kHeightSide + ix;
  const float h00 = metres(heights[i]);
  const float h10 = metres(heights[i + 1]);
  const float h01 = metres(heights[i + kHeightSide]);
  const float h11 = metres(heights[i + kHeightSide + 1]);
  const float near = h00 + fx * (h10 - h00);
  const float far = h01 + fx * (h11 - h01);
  return near + fz * (far - near);
}

float ChunkData::sample(float lx, float lz) const noexcept {
  return Heightmap::sample(heights, lx, lz);
}

}  // namespace ves::world
