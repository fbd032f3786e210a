#include "world/movement.hpp"

#include <cmath>
#include <vector>

#include "base/float_math.hpp"
#include "content/balance.hpp"
#include "world/float_rules.hpp"
#include "world/heightmap.hpp"
#include "world/tangent.hpp"

namespace ves::world {
namespace {

// The constants of the shared step, each the float nearest its decimal.
constexpr float kInputScale = 127.0f;
constexpr float kDeadzone = 0.05f;            // below this stick length the walker stands
constexpr float kAxisRetryThreshold = 0.1f;   // smallest component that earns an axis retry
constexpr float kGroundFloor = 0.2f;          // ground below this may not be entered
constexpr float kObstacleClearance = 0.35f;   // added to an obstacle's radius
constexpr float kGatherMargin = 2.0f;         // gather radius beyond the clearance
constexpr float kDegeneratePush = 0.0001f;    // closer to a centre than this: push along +x
constexpr float kClimbCapDeg = 80.0f;         // the climbable slope never exceeds it
constexpr float kDegToRad = 0.017453292f;     // the float nearest pi/180
constexpr float kSpeedMultCeiling = 1.0f;     // the load speed factor never exceeds 1
constexpr int kPushPasses = 2;

// A terrain cell that a walker may stand in at (x, z): loaded, not blocked and with ground at
// least the floor. Gives the ground height there.
std::optional<float> enterable_ground(const Region& region, float x, float z) noexcept {
  const CellHit hit = region.locate(x, z);
  if (hit.cell == nullptr || hit.cell->blocked) return std::nullopt;
  const float ground = hit.cell->chunk->sample(hit.local_x, hit.local_z);
  if (!(ground >= kGroundFloor)) return std::nullopt;  // NaN is refused too
  return ground;
}

// 1 - load slowdown, clamped into [min_speed_mult, 1]. The servers' clamp is only defined for a
// floor of at most 1 that is not NaN; a floor outside that is taken as 1.0 (the walker is never
// slowed by load), which base::clamp_defined gives for an inverted floor and which is stated
// here for a NaN one. A NaN factor stays NaN, as in the shared rule.
float speed_factor(float t, float min_speed_mult) noexcept {
  const float v = 1.0f - t;
  if (std::isnan(v)) return v;
  const float floor = std::isnan(min_speed_mult) ? kSpeedMultCeiling : min_speed_mult;
  return base::clamp_defined(v, floor, kSpeedMultCeiling);
}

struct Obstacle final {
  float x = 0.0f;
  float z = 0.0f;
  float radius = 0.0f;
};

}  // namespace

std::uint16_t quantize_yaw(float radians) noexcept {
  constexpr float full_turn = 6.2831855f;  // 2*pi in single precision
  const float turns = radians / full_turn;
  const float fraction = (turns - std::floor(turns)) * 65536.0f;
  return std::uint16_t(base::saturating_cast<std::uint32_t>(fraction) & 0xFFFFu);
}

QuantizedInput quantize_input(float sx, float sz) noexcept {
  if (std::isinf(sx) || std::isinf(sz)) {
    // The limit of ever larger values: full deflection along each infinite axis, nothing along
    // a finite one (a NaN stays NaN and gives 0 below).
    const auto limit = [](float v) { return std::isinf(v) ? std::copysign(1.0f, v) : v * 0.0f; };
    sx = limit(sx);
    sz = limit(sz);
  } else if (std::isinf(sx * sx + sz * sz)) {
    // Finite but too long to square: bring it into range first, keeping its direction.
    const float m = std::fmax(std::fabs(sx), std::fabs(sz));
    sx = sx / m;
    sz = sz / m;
  }
  const float l2 = sx * sx + sz * sz;
  if (l2 > 1.0f) {
    const float len = std::sqrt(l2);
    sx = sx / len;
    sz = sz / len;
  }
  const auto axis = [](float v) -> std::int8_t {
    const float scaled = base::round_half_away(v * kInputScale);
    // A NaN stays NaN through the clamp and becomes 0 in the conversion.
    return base::saturating_cast<std::int8_t>(clamp_keep_nan(scaled, -kInputScale, kInputScale));
  };
  return QuantizedInput{axis(sx), axis(sz)};
}

MoveContext MoveContext::create(const Region& region, const content::MovementBalance& movement,
                                const content::Modifiers& modifiers, float load_kg, bool carrying) {
  MoveContext ctx;
  ctx.region = &region;
  ctx.movement = &movement;
  ctx.modifiers = modifiers;
  ctx.load_kg = load_kg;
  ctx.carrying = carrying;
  ctx.tan_walk = tan_f32(movement.max_walk_slope_deg * kDegToRad);
  const float sum = movement.max_climb_slope_deg + modifiers.climb_slope_bonus_deg;
  const float climb_deg = std::isnan(sum) ? kClimbCapDeg : (sum < kClimbCapDeg ? sum : kClimbCapDeg);
  ctx.tan_climb = tan_f32(climb_deg * kDegToRad);
  return ctx;
}

std::optional<ProbePoint> probe_step(float x, float y, float z, float dir_x, float dir_z,
                                     float speed, float climb_speed, bool climb,
                                     const MoveContext& ctx, float dt) noexcept {
  const Region& region = *ctx.region;
  const float d = speed * dt;
  // A NaN distance would fail the ground check below anyway; refusing it here is the same.
  if (!(d > 0.0f)) return std::nullopt;
  const float tx = dir_x * d + x;
  const float tz = dir_z * d + z;
  const std::optional<float> ground = enterable_ground(region, tx, tz);
  if (!ground) return std::nullopt;
  const float gt = *ground;
  const float h0 = region.height_at(x, z).value_or(y);
  const float slope = (gt - h0) / d;
  if (slope <= ctx.tan_walk) return ProbePoint{tx, gt, tz, false};
  if (!climb) return std::nullopt;
  // Exactly the servers' comparison: a NaN limit (an infinite negative climb angle) refuses
  // nothing, a NaN slope refuses.
  if (slope > ctx.tan_climb || std::isnan(slope)) return std::nullopt;
  const float c = dt * climb_speed;
  const float cx = dir_x * c + x;
  const float cz = dir_z * c + z;
  const std::optional<float> climb_ground = enterable_ground(region, cx, cz);
  if (!climb_ground) return std::nullopt;
  return ProbePoint{cx, *climb_ground, cz, true};
}

MoveState step_movement(const MoveState& prev, const MoveInput& input, const MoveContext& ctx,
                        float dt) {
  const Region& region = *ctx.region;
  const content::MovementBalance& mv = *ctx.movement;

  float mx = static_cast<float>(input.move_x) / kInputScale;
  float mz = static_cast<float>(input.move_z) / kInputScale;
  const float l2 = mx * mx + mz * mz;
  if (l2 > 1.0f) {
    const float len = std::sqrt(l2);
    mx = mx / len;
    mz = mz / len;
  }
  const float v = std::sqrt(mx * mx + mz * mz);

  MoveState result{prev.x, prev.y, prev.z, false, false, false};
  if (v < kDeadzone) {
    if (const auto h = region.height_at(result.x, result.z)) result.y = *h;
    return result;
  }

  const float t = (mv.carry_slow_per_kg * ctx.load_kg) * ctx.modifiers.carry_slow_mult;
  const float speed_mult = speed_factor(t, mv.min_speed_mult);

  const bool sprint_ok = (input.buttons & BUTTON_SPRINT) != 0 && mv.sprint_max_load_kg >= ctx.load_kg;
  const bool sprint = sprint_ok && !ctx.carrying;
  const float base_speed = sprint ? mv.sprint_speed : mv.walk_speed;

  const float dir_x = mx / v;
  const float dir_z = mz / v;
  float speed = (v < 1.0f ? v : 1.0f) * (base_speed * speed_mult);
  if (ctx.carrying) speed = speed * mv.carrying_player_mult;
  const float climb_speed = speed_mult * (mv.climb_speed * ctx.modifiers.climb_speed_mult);
  const bool climb = (input.buttons & BUTTON_CLIMB) != 0;

  std::optional<ProbePoint> r =
      probe_step(prev.x, prev.y, prev.z, dir_x, dir_z, speed, climb_speed, climb, ctx, dt);
  if (!r && std::fabs(dir_x) > kAxisRetryThreshold) {
    r = probe_step(prev.x, prev.y, prev.z, dir_x > 0.0f ? 1.0f : -1.0f, 0.0f,
                   std::fabs(dir_x) * speed, climb_speed, climb, ctx, dt);
  }
  if (!r && std::fabs(dir_z) > kAxisRetryThreshold) {
    r = probe_step(prev.x, prev.y, prev.z, 0.0f, dir_z > 0.0f ? 1.0f : -1.0f,
                   std::fabs(dir_z) * speed, climb_speed, climb, ctx, dt);
  }
  if (!r) return result;

  // Obstacles of the 3 x 3 chunks around the new point, in the servers' gathering order.
  float px = r->x;
  float pz = r->z;
  const std::int32_t ccx = chunk_offset(px);
  const std::int32_t ccz = chunk_offset(pz);
  std::vector<Obstacle> kept;
  for (std::int32_t dz = -1; dz <= 1; ++dz) {
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
      const std::int32_t ox_chunk = wrapping_add(ccx, dx);
      const std::int32_t oz_chunk = wrapping_add(ccz, dz);
      const RegionCell* cell = region.cell_at_offset(ox_chunk, oz_chunk);
      if (cell == nullptr) continue;
      const float base_x = static_cast<float>(ox_chunk) * kChunkMetres;
      const float base_z = static_cast<float>(oz_chunk) * kChunkMetres;
      for (const ChunkObject& obj : cell->chunk->objects) {
        if (!(obj.radius > 0.0f)) continue;
        const float ox = obj.x + base_x;
        const float oz = obj.z + base_z;
        const float reach = (obj.radius + kObstacleClearance) + kGatherMargin;
        const float ex = px - ox;
        const float ez = pz - oz;
        if (reach * reach > ex * ex + ez * ez) kept.push_back(Obstacle{ox, oz, obj.radius});
      }
    }
  }

  for (int pass = 0; pass < kPushPasses; ++pass) {
    for (const Obstacle& o : kept) {
      const float reach = o.radius + kObstacleClearance;
      const float ex = px - o.x;
      const float ez = pz - o.z;
      const float d2 = ex * ex + ez * ez;
      if (!(reach * reach > d2)) continue;
      const float dist = std::sqrt(d2);
      if (dist < kDegeneratePush) {
        px = o.x + reach;
      } else {
        px = px + (ex / dist) * (reach - dist);
        pz = pz + (ez / dist) * (reach - dist);
      }
    }
  }

  std::optional<float> ground = enterable_ground(region, px, pz);
  if (!ground) {
    px = r->x;
    pz = r->z;
    ground = r->y;  // r's own target ground: the same cell sample as re-reading it
  }

  result.x = px;
  result.y = *ground;
  result.z = pz;
  result.climbing = r->climbing;
  result.sprinting = sprint && !r->climbing;
  result.moving = true;
  return result;
}

}  // namespace ves::world
