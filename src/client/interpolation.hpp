#pragma once
// Remote entities are drawn a few ticks in the past, blended between the two buffered snapshots
// around the render tick, so that they move smoothly although snapshots come at the server's
// tick rate and sometimes late or not at all.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "client/tick_clock.hpp"
#include "protocol/snapshot_assembler.hpp"

namespace ves::client {

// Snapshots kept for blending: about a second at the expedition's rate, far more than the
// render delay reaches back.
inline constexpr std::size_t kSnapshotBufferLength = 32;
// Render delays in ticks: enough for one late or lost snapshot to go unnoticed.
inline constexpr double kExpeditionRenderDelay = 3.0;
inline constexpr double kHubRenderDelay = 2.0;
// The f32 nearest 2π / 65536: one step of a wire yaw in radians.
inline constexpr float kYawUnit = 9.58738e-5f;
inline constexpr float kTurn = 6.2831855f;
inline constexpr float kHalfTurn = 3.1415927f;

// One entity at the render tick, in display units.
struct InterpolatedEntity final {
  std::uint32_t id = 0;
  float x = 0.0f;  // metres
  float y = 0.0f;
  float z = 0.0f;
  float yaw = 0.0f;    // radians, not wrapped to one turn
  float value = 0.0f;  // the wire's hundredths divided by 100
  std::uint8_t state = 0;
  std::uint8_t kind = 0;  // EntityKind index

  friend bool operator==(const InterpolatedEntity&, const InterpolatedEntity&) = default;
};

struct BufferedSnapshot final {
  std::uint64_t tick = 0;
  std::shared_ptr<const protocol::EntityMap> entities;  // never null inside a buffer
};

// Applied snapshots by strictly increasing tick, newest last, at most kSnapshotBufferLength.
class SnapshotBuffer final {
 public:
  // Appends unless the newest buffered tick is the same or later; then drops the oldest beyond
  // the bound. Returns whether it was kept. A missing entity map counts as an empty one.
  bool append(std::uint64_t tick, std::shared_ptr<const protocol::EntityMap> entities);
  bool append(const protocol::AppliedSnapshot& snapshot) {
    return append(snapshot.tick, snapshot.entities);
  }

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  const BufferedSnapshot& operator[](std::size_t i) const noexcept { return entries_[i]; }
  const BufferedSnapshot& newest() const noexcept { return entries_.back(); }
  void clear() noexcept { entries_.clear(); }

 private:
  std::deque<BufferedSnapshot> entries_;
};

// The render tick of a client that draws `delay` ticks behind its estimate of the server.
inline double render_tick(const TickClock& clock, Instant reading, double delay) noexcept {
  return clock.now(reading) + -delay;
}

// Metres from centimetres, radians from a wire yaw, units from hundredths.
inline float metres(std::int32_t centimetres) noexcept {
  return static_cast<float>(centimetres) / 100.0f;
}
inline float radians(std::uint16_t yaw) noexcept { return static_cast<float>(yaw) * kYawUnit; }

// yp + the shorter way round from yp to yn, times a; the result is not wrapped.
float blend_yaw(float yp, float yn, float a) noexcept;

// One entry per entity of the newest buffered snapshot, ascending by id, placed at render tick
// t. An empty buffer gives an empty list.
std::vector<InterpolatedEntity> sample_snapshots(const SnapshotBuffer& buffer, double t);
// The same into `out` (cleared first), so a caller drawing every frame can keep its storage.
void sample_snapshots(const SnapshotBuffer& buffer, double t,
                      std::vector<InterpolatedEntity>& out);

// The blending step: every entity of `newest`, positioned from `prev` and `next` (either may be
// null) at render tick t; ids, state, kind and value always come from `newest`.
void interpolate_snapshots(const protocol::EntityMap& newest, const BufferedSnapshot* prev,
                           const BufferedSnapshot* next, double t,
                           std::vector<InterpolatedEntity>& out);
std::vector<InterpolatedEntity> interpolate_snapshots(const protocol::EntityMap& newest,
                                                      const BufferedSnapshot* prev,
                                                      const BufferedSnapshot* next, double t);

}  // namespace ves::client
