#pragma once
// The chunk grid around a region's centre chunk: which chunks are loaded, their ground heights,
// and which cells movement may enter. Lives on the engine's main thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "world/chunk.hpp"

namespace ves::world {

// Largest radius a region accepts. The radius arrives from the server's welcome; the shipped
// worlds use 12, and 256 (a 513 x 513 grid, about 10 MB of empty cells) leaves generous room
// while keeping one hostile number from asking for gigabytes or overflowing the cell count.
inline constexpr std::uint32_t kMaxRegionRadius = 256;

enum class RegionError : std::uint8_t {
  RadiusTooLarge,
};

// "bölge yarıçapı çok büyük".
std::string text(const RegionError& e);

struct RegionCell final {
  SharedChunk chunk;
  float fog = 0.0f;
  float moth = 0.0f;
  bool blocked = false;  // movement may not enter; the height still answers
};

// Where a position falls: its cell (null outside the grid or when empty) and its chunk-local
// coordinates.
struct CellHit final {
  const RegionCell* cell = nullptr;
  float local_x = 0.0f;
  float local_z = 0.0f;
};

class Region final {
 public:
  // An empty grid of (2 * radius + 1)^2 cells centred on chunk (centre_x, centre_z), `tide`
  // false; refuses a radius above kMaxRegionRadius.
  static std::expected<Region, RegionError> create(std::int32_t centre_x, std::int32_t centre_z,
                                                   std::uint32_t radius);

  // Places a chunk in its cell, replacing any earlier occupant; a chunk outside the grid is
  // dropped. The cell is blocked when force_blocked is set or the chunk carries the blocked flag.
  void insert(SharedChunk chunk, bool force_blocked);

  // Ground height at (x, z) in metres, or none outside the grid or over an empty cell. Blocked
  // cells answer.
  std::optional<float> height_at(float x, float z) const noexcept;

  // The cell under (x, z) and the chunk-local coordinates there.
  CellHit locate(float x, float z) const noexcept;
  // The cell at chunk offset (ox, oz) from the centre chunk, or null outside the grid or empty.
  const RegionCell* cell_at_offset(std::int32_t ox, std::int32_t oz) const noexcept;

  std::int32_t centre_x() const noexcept { return centre_x_; }
  std::int32_t centre_z() const noexcept { return centre_z_; }
  std::uint32_t radius() const noexcept { return radius_; }
  std::uint32_t side() const noexcept { return side_; }
  bool tide() const noexcept { return tide_; }
  void set_tide(bool tide) noexcept { tide_ = tide; }
  // Cell (col, row) at index col + row * side.
  const std::vector<std::optional<RegionCell>>& cells() const noexcept { return cells_; }

 private:
  Region() = default;
  // The cell at grid (col, row) given as chunk offsets already shifted by the radius.
  const RegionCell* cell_at_grid(std::int32_t col, std::int32_t row) const noexcept;

  std::vector<std::optional<RegionCell>> cells_;
  std::int32_t centre_x_ = 0;
  std::int32_t centre_z_ = 0;
  std::uint32_t radius_ = 0;
  std::uint32_t side_ = 1;
  bool tide_ = false;
};

// The hub's fixed lobby: nine flat, unblocked chunks at 3.0 m around chunk (0, 0).
Region build_hub_region();

}  // namespace ves::world
