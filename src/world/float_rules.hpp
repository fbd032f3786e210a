#pragma once
// Small float operations of the world rules whose behaviour on NaN and out-of-range values is
// fixed by the servers' model, not by whatever the C++ library happens to do.

#include <cmath>
#include <cstdint>

#include "base/float_math.hpp"

namespace ves::world {

// Clamps v into [lo, hi] and lets a NaN value through unchanged (std::clamp would be undefined
// for lo > hi; callers here always pass ordered, non-NaN bounds).
constexpr float clamp_keep_nan(float v, float lo, float hi) noexcept {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Signed 32-bit addition that wraps on overflow, as the shared rules define it.
constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace ves::world
