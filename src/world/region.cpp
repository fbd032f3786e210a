/*
 * Keeps a square grid of optional chunk cells around a centre chunk and answers position queries
 * from it. Region::create sizes the grid with every cell empty, and insert turns a chunk's own
 * coordinates into a column and row and fills that cell. A query runs from height_at through
 * locate and cell_at_offset to cell_at_grid, which holds the bounds check. Query positions are
 * measured from the centre chunk, while insert takes absolute chunk coordinates and subtracts the
 * centre.
 */
#include "world/region.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "world/float_rules.hpp"
#include "world/heightmap.hpp"

namespace ves::world {
namespace {

// The hub floor: raw 2060 is 2060 * 0.05 - 100 = 3.0 m.
constexpr std::uint16_t kHubFloorRaw = 2060;
constexpr std::uint8_t kHubFlags = 2;
constexpr std::int16_t kHubAuxA = 1;
constexpr const char* kHubBiome = "kiyi";

}  // namespace

std::string text(const RegionError& e) {
  switch (e) {
    case RegionError::RadiusTooLarge:
      return "bölge yarıçapı çok büyük";
  }
  return "bölge hatası";
}

std::expected<Region, RegionError> Region::create(std::int32_t centre_x, std::int32_t centre_z,
                                                  std::uint32_t radius) {
  if (radius > kMaxRegionRadius) return std::unexpected(RegionError::RadiusTooLarge);
  // 64-bit sizes: with the limit above they cannot overflow, and they stay right if it grows.
  const std::uint64_t side = 2 * std::uint64_t{radius} + 1;
  const std::uint64_t count = side * side;
  Region region;
  region.centre_x_ = centre_x;
  region.centre_z_ = centre_z;
  region.radius_ = radius;
  region.side_ = static_cast<std::uint32_t>(side);
  region.cells_.resize(static_cast<std::size_t>(count));
  return region;
}

// The pointer aims into cells_, so it must not outlive the region, and a later insert replaces
// what it points at. With radius 1 the side is 3, and column 2, row 1 is index 2 + 1 * 3 = 5.
const RegionCell* Region::cell_at_grid(std::int32_t col, std::int32_t row) const noexcept {
  if (col < 0 || row < 0) return nullptr;
  const auto c = static_cast<std::uint32_t>(col);
  const auto r = static_cast<std::uint32_t>(row);
  if (c >= side_ || r >= side_) return nullptr;
  const auto& cell = cells_[std::size_t{c} + std::size_t{r} * side_];
  return cell ? &*cell : nullptr;
}

const RegionCell* Region::cell_at_offset(std::int32_t ox, std::int32_t oz) const noexcept {
  const auto r = static_cast<std::int32_t>(radius_);
  // A far position saturates to INT32_MAX in locate; adding r wraps it to a negative column, which
  // cell_at_grid rejects.
  return cell_at_grid(wrapping_add(ox, r), wrapping_add(oz, r));
}

void Region::insert(SharedChunk chunk, bool force_blocked) {
  if (!chunk) return;
  const auto r = static_cast<std::int32_t>(radius_);
  const std::int32_t col = wrapping_add(wrapping_sub(chunk->header.cx, centre_x_), r);
  const std::int32_t row = wrapping_add(wrapping_sub(chunk->header.cz, centre_z_), r);
  if (col < 0 || row < 0) return;
  const auto c = static_cast<std::uint32_t>(col);
  const auto w = static_cast<std::uint32_t>(row);
  if (c >= side_ || w >= side_) return;
  const bool blocked = force_blocked || (chunk->flags & kChunkFlagBlocked) != 0;
  // Read before the move below: the braces initialise members in order, so chunk would already be
  // null when fog was read.
  const float fog = chunk->fog;
  const float moth = chunk->moth;
  cells_[std::size_t{c} + std::size_t{w} * side_] =
      RegionCell{std::move(chunk), fog, moth, blocked};
}

CellHit Region::locate(float x, float z) const noexcept {
  // floor, not truncation: -0.25 chunks must give offset -1, not 0.
  const float fx = std::floor(x * kChunkScale);
  const float fz = std::floor(z * kChunkScale);
  const RegionCell* cell = cell_at_offset(base::saturating_cast<std::int32_t>(fx),
                                          base::saturating_cast<std::int32_t>(fz));
  return CellHit{cell, x - fx * kChunkMetres, z - fz * kChunkMetres};
}

std::optional<float> Region::height_at(float x, float z) const noexcept {
  const CellHit hit = locate(x, z);
  if (hit.cell == nullptr) return std::nullopt;
  return hit.cell->chunk->sample(hit.local_x, hit.local_z);
}

Region build_hub_region() {
  auto region = Region::create(0, 0, 1);
  // Radius 1 is always within the limit.
  for (std::int32_t cz = -1; cz <= 1; ++cz) {
    for (std::int32_t cx = -1; cx <= 1; ++cx) {
      auto chunk = std::make_shared<ChunkData>();
      chunk->header = ChunkHeader{cx, cz, 0, kHubAuxA, 0, 0};
      chunk->biome = kHubBiome;
      chunk->flags = kHubFlags;
      chunk->heights.assign(kHeightCount, kHubFloorRaw);
      region->insert(std::move(chunk), false);
    }
  }
  // region is an expected, so the Region inside is moved out explicitly; returning *region would
  // copy the whole grid.
  return std::move(*region);
}

}  // namespace ves::world
