/*
 * Keeps the local player's predicted state, the inputs not yet acknowledged and a display offset.
 * Predict advances the state, reconcile rebuilds it from a server position, and reset places it
 * outright.
 */
#include "client/prediction.hpp"

#include <cmath>

#include "base/float_math.hpp"

namespace ves::client {

void PendingInputs::push_back(const protocol::InputFrame& frame) noexcept {
  if (size_ == kMaxPendingInputs) pop_front();
  // The storage is a ring: with head_ at 119 and two entries, the next one lands in slot 1.
  slots_[(head_ + size_) % kMaxPendingInputs] = frame;
  ++size_;
}

void PendingInputs::pop_front() noexcept {
  if (size_ == 0) return;
  head_ = (head_ + 1) % kMaxPendingInputs;
  --size_;
}

void LocalPrediction::predict(const protocol::InputFrame& frame, const world::MoveContext& ctx,
                              float dt) {
  if (!active_) return;
  predicted_ = world::step_movement(predicted_, frame, ctx, dt);
  pending_.push_back(frame);
}

void LocalPrediction::reconcile(Vec3f position, std::uint32_t input_ack,
                                const world::MoveContext& ctx, float dt) {
  while (!pending_.empty() && pending_.front().seq <= input_ack) pending_.pop_front();

  // Must be read before predicted_ is overwritten, as it is what the player currently sees.
  const Vec3f old = displayed();

  // Starts from the old state so that everything except the position carries into the replay.
  world::MoveState state = predicted_;
  state.x = position.x;
  state.y = position.y;
  state.z = position.z;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    state = world::step_movement(state, pending_[i], ctx, dt);
  }
  predicted_ = state;

  if (!active_) {
    active_ = true;
    correction_offset_ = {};
    return;
  }
  // If 10.4 was shown and the replay ends at 10.0, the offset becomes 0.4 and the display stays at
  // 10.4.
  const Vec3f e{old.x - predicted_.x, old.y - predicted_.y, old.z - predicted_.z};
  const float length = std::sqrt((e.x * e.x + e.y * e.y) + e.z * e.z);
  // Written as "within the limit" so that a NaN error snaps as well.
  correction_offset_ = length <= kMaxSmoothedCorrection ? e : Vec3f{};
}

void LocalPrediction::reset(Vec3f position) noexcept {
  predicted_.x = position.x;
  predicted_.y = position.y;
  predicted_.z = position.z;
  pending_.clear();
  correction_offset_ = {};
  active_ = true;
}

void LocalPrediction::decay_offset(float dt) noexcept {
  // At dt = 1/60 the factor is 0.8, applied anew on each call; from 1/12 upwards it is 0.
  const float f = base::clamp_defined(dt * -kCorrectionFadePerSecond + 1.0f, 0.0f, 1.0f);
  correction_offset_.x *= f;
  correction_offset_.y *= f;
  correction_offset_.z *= f;
}

Vec3f LocalPrediction::displayed() const noexcept {
  return {predicted_.x + correction_offset_.x, predicted_.y + correction_offset_.y,
          predicted_.z + correction_offset_.z};
}

}  // namespace ves::client
