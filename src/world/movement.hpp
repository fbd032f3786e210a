#pragma once
// The movement step that the servers run for every player and the client runs to predict its
// own: a pure function of the previous state, one input and the terrain. Every operation is
// single precision and rounded before the next, in the servers' order, so a replay lands on the
// servers' positions bit for bit.

#include <cstdint>
#include <optional>

#include "content/records.hpp"
#include "world/region.hpp"

namespace ves::content {
struct MovementBalance;
}

namespace ves::world {

inline constexpr std::uint16_t BUTTON_SPRINT = 1;  // bit 0 of an input's buttons
inline constexpr std::uint16_t BUTTON_CLIMB = 8;   // bit 3

// The stick values as they travel in an input frame.
struct QuantizedInput final {
  std::int8_t move_x = 0;
  std::int8_t move_z = 0;

  friend bool operator==(const QuantizedInput&, const QuantizedInput&) = default;
};

// Stick (sx, sz) to the two signed bytes of an input: longer than 1 is shortened to 1, then
// each axis is scaled by 127 and rounded half away from zero; NaN gives 0, never -128. A stick
// too long to square keeps its direction; an infinite axis is full deflection on that axis.
QuantizedInput quantize_input(float sx, float sz) noexcept;

// A heading in radians as the input's 16-bit fraction of a turn: a fraction that rounds up to
// one whole turn is 0, and NaN or infinity gives 0.
std::uint16_t quantize_yaw(float radians) noexcept;

// The part of one input the step reads; the other input fields do not move a walker.
struct MoveInput final {
  std::int8_t move_x = 0;
  std::int8_t move_z = 0;
  std::uint16_t buttons = 0;
};

struct MoveState final {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool sprinting = false;
  bool climbing = false;
  bool moving = false;

  friend bool operator==(const MoveState&, const MoveState&) = default;
};

// Everything a step needs besides the state and the input. Holds the region and the balance by
// reference: both must outlive the context.
struct MoveContext final {
  const Region* region = nullptr;
  const content::MovementBalance* movement = nullptr;
  content::Modifiers modifiers{};  // the step reads the climb and carry fields
  float load_kg = 0.0f;
  float tan_walk = 0.0f;   // tangent of the steepest walkable slope
  float tan_climb = 0.0f;  // tangent of the steepest climbable slope (at most 80 degrees)
  bool carrying = false;

  // Computes both slope tangents from the balance and the modifiers.
  static MoveContext create(const Region& region, const content::MovementBalance& movement,
                            const content::Modifiers& modifiers, float load_kg, bool carrying);
};

struct ProbePoint final {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool climbing = false;
};

// One straight move from (x, y, z) along (dir_x, dir_z): the walk target when its slope is
// walkable, else a shorter climb when climbing is asked for and the slope is climbable, else
// none. Targets must be loaded, unblocked cells with ground at least 0.2 m.
std::optional<ProbePoint> probe_step(float x, float y, float z, float dir_x, float dir_z,
                                     float speed, float climb_speed, bool climb,
                                     const MoveContext& ctx, float dt) noexcept;

// Advances a walker by one tick of dt seconds. A move that cannot be made leaves the walker
// where it was with every flag false.
MoveState step_movement(const MoveState& prev, const MoveInput& input, const MoveContext& ctx,
                        float dt);

// The same for any input record with move_x, move_z and buttons (the wire's input frame).
template <class Frame>
  requires requires(const Frame& f) {
    MoveInput{f.move_x, f.move_z, f.buttons};
  }
MoveState step_movement(const MoveState& prev, const Frame& frame, const MoveContext& ctx,
                        float dt) {
  return step_movement(prev, MoveInput{frame.move_x, frame.move_z, frame.buttons}, ctx, dt);
}

}  // namespace ves::world
