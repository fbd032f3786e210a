#pragma once
// Client-side prediction of the local player: every sent input is stepped at once with the
// movement step the servers run, kept until the server acknowledges it, and replayed from each
// authoritative position. A fading offset hides the jump between two predictions.

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/datagrams.hpp"
#include "world/movement.hpp"

namespace ves::client {

// Inputs kept for replay: four seconds at the expedition's 30 Hz, far beyond any round trip
// worth predicting across.
inline constexpr std::size_t kMaxPendingInputs = 120;
// A correction longer than this (metres) is shown as a jump rather than smoothed away.
inline constexpr float kMaxSmoothedCorrection = 3.0f;
// How fast the correction offset fades: one twelfth of a second clears it entirely.
inline constexpr float kCorrectionFadePerSecond = 12.0f;

struct Vec3f final {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend bool operator==(const Vec3f&, const Vec3f&) = default;
};

// Unacknowledged inputs, oldest first, in fixed storage: pushing onto a full queue drops the
// oldest, so it never grows past kMaxPendingInputs.
class PendingInputs final {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  static constexpr std::size_t capacity() noexcept { return kMaxPendingInputs; }

  // i counts from the oldest.
  const protocol::InputFrame& operator[](std::size_t i) const noexcept {
    return slots_[(head_ + i) % kMaxPendingInputs];
  }
  const protocol::InputFrame& front() const noexcept { return slots_[head_]; }
  const protocol::InputFrame& back() const noexcept { return (*this)[size_ - 1]; }

  void push_back(const protocol::InputFrame& frame) noexcept;
  void pop_front() noexcept;
  void clear() noexcept {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::array<protocol::InputFrame, kMaxPendingInputs> slots_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class LocalPrediction final {
 public:
  // One predicted step; the input is kept for replay. Does nothing until the first reset or
  // reconcile has placed the player.
  void predict(const protocol::InputFrame& frame, const world::MoveContext& ctx, float dt);

  // Drops the inputs up to and including `input_ack`, then replays the rest from the
  // authoritative position. The first call only places the player; later ones keep the
  // displayed position still through the correction offset unless the error is too large.
  void reconcile(Vec3f position, std::uint32_t input_ack, const world::MoveContext& ctx,
                 float dt);

  // Restarts from `position` with nothing pending and no offset; the movement flags stay.
  void reset(Vec3f position) noexcept;

  // Fades the correction offset by dt seconds of display time. A NaN dt clears it: the project's
  // clamp takes NaN to the lower bound, so a bad frame time can never leave the player at NaN.
  void decay_offset(float dt) noexcept;

  // predicted + correction_offset, component by component.
  Vec3f displayed() const noexcept;

  const PendingInputs& pending() const noexcept { return pending_; }
  const world::MoveState& predicted() const noexcept { return predicted_; }
  Vec3f correction_offset() const noexcept { return correction_offset_; }
  bool active() const noexcept { return active_; }

 private:
  PendingInputs pending_{};
  world::MoveState predicted_{};
  Vec3f correction_offset_{};
  bool active_ = false;
};

}  // namespace ves::client
